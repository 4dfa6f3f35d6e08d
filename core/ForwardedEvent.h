#pragma once
#include <optional>
#include <variant>
#include <wx/string.h>

#include "payloads/AddressConnIdStringPayload.h"
#include "payloads/EmptyPayload.h"
#include "payloads/HostPortPayload.h"
#include "payloads/IgnoreDevicePayload.h"
#include "payloads/PowerCyclePayload.h"
#include "payloads/QualifiedAddressPayload.h"
#include "payloads/QualifiedGroupPayload.h"
#include "payloads/RenameServerPayload.h"
#include "payloads/ToggleAutoUseGroupPayload.h"
#include "payloads/ToggleAutoUsePayload.h"

// A user action that arrived over the command socket as "EVT,<payload XML>". Only the
// requests that the desktop front end sends are accepted, each with its own payload class:
// an id of the exit chain, or one that goes straight to a hub, would let a caller tear the
// engine down or bypass its checks.
using ForwardablePayload =
    std::variant<QualifiedAddressPayload, QualifiedGroupPayload, AddressConnIdStringPayload,
                 PowerCyclePayload, IgnoreDevicePayload, ToggleAutoUsePayload,
                 ToggleAutoUseGroupPayload, RenameServerPayload, HostPortPayload, EmptyPayload>;

struct ForwardedEvent {
  int eventId = 0;
  ForwardablePayload payload;
};

// Pure: nothing is posted. Empty when the XML does not parse, the eventId is not one the
// front end forwards, or the element is not that id's payload class.
std::optional<ForwardedEvent> decodeForwardedEvent(const wxString& xml);

// The payload class that the front end sends with an id, or nullptr when it sends none.
const char* forwardedPayloadClass(int eventId);

// Whether the handlers of a forwarded id may write a setting (a known or hidden hub, a name,
// an auto-use rule, a saved password, auto-find): the one answer to such a request that can
// say whether the settings took it comes after its handlers ran. False for an id the front
// end does not forward.
bool forwardedEventWritesSettings(int eventId);

// Posts the decoded event on the application object.
void postForwardedEvent(const ForwardedEvent& forwarded);
// Main thread only: hands the decoded event to its handlers now (deliverEvent).
void deliverForwardedEvent(const ForwardedEvent& forwarded);
