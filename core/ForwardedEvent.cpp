#include "ForwardedEvent.h"

#include <cstring>
#include <iterator>

#include "EventBus.h"
#include "PayloadXmlReader.h"

namespace {

struct ForwardedRow {
  int eventId;
  const char* className;
  ForwardablePayload (*make)();
};

template <class Payload>
ForwardablePayload make() {
  return Payload{};
}

template <class Payload>
constexpr ForwardedRow row(int eventId) {
  return {eventId, Payload::kElementName, &make<Payload>};
}

// The requests of the desktop front end, plus the three plain-command ids (10, 42, 70) that
// travel without a value.
const ForwardedRow kForwarded[] = {
    row<QualifiedAddressPayload>(EVT_USE_DEVICE),
    row<QualifiedAddressPayload>(EVT_STOP_USING_DEVICE),
    row<QualifiedAddressPayload>(EVT_UNBIND_DEVICE),
    row<QualifiedAddressPayload>(EVT_POWER_CYCLE_DEVICE),
    row<QualifiedGroupPayload>(EVT_USE_GROUP),
    row<QualifiedGroupPayload>(EVT_STOP_USING_GROUP),
    row<QualifiedGroupPayload>(EVT_UNBIND_GROUP),
    row<AddressConnIdStringPayload>(EVT_SET_DEVICE_NICKNAME),
    row<AddressConnIdStringPayload>(EVT_SET_GROUP_NICKNAME),
    row<AddressConnIdStringPayload>(EVT_DEVICE_PASSWORD),
    row<AddressConnIdStringPayload>(EVT_SAVE_DEVICE_PASSWORD),
    row<PowerCyclePayload>(EVT_POWER_CYCLE_V2),
    row<IgnoreDevicePayload>(EVT_IGNORE_DEVICE_REQUEST),
    row<ToggleAutoUsePayload>(EVT_TOGGLE_AUTO_USE),
    row<ToggleAutoUseGroupPayload>(EVT_TOGGLE_AUTO_USE_GROUP),
    row<RenameServerPayload>(EVT_RENAME_HUB),
    row<HostPortPayload>(EVT_KNOWN_HUB_ADD),
    row<HostPortPayload>(EVT_KNOWN_HUB_REMOVE),
    row<HostPortPayload>(EVT_HIDDEN_HUB_ADD),
    row<HostPortPayload>(EVT_HIDDEN_HUB_REMOVE),
    row<EmptyPayload>(EVT_REFRESH_HUBS),
    row<EmptyPayload>(EVT_CLIENT_ID_CHANGED),
    row<EmptyPayload>(EVT_CLEAR_LOG),
    row<EmptyPayload>(EVT_AUTOFIND_OFF),
    row<EmptyPayload>(EVT_HIDE_MAIN_WINDOW),
    row<EmptyPayload>(EVT_CLIENT_DRIVER_HOOK),
};

const ForwardedRow* findRow(int eventId) {
  for (const ForwardedRow& candidate : kForwarded) {
    if (candidate.eventId == eventId) return &candidate;
  }
  return nullptr;
}

}  // namespace

const char* forwardedPayloadClass(int eventId) {
  const ForwardedRow* found = findRow(eventId);
  return found ? found->className : nullptr;
}

std::optional<ForwardedEvent> decodeForwardedEvent(const wxString& xml) {
  PayloadXmlReader reader;
  if (!reader.load(xml)) return std::nullopt;
  const ForwardedRow* found = findRow(reader.eventId());
  if (!found || std::strcmp(found->className, reader.elementName()) != 0) return std::nullopt;
  ForwardedEvent forwarded{found->eventId, found->make()};
  const bool read =
      std::visit([&](auto& payload) { return payload.deserialize(xml); }, forwarded.payload);
  if (!read) return std::nullopt;
  return forwarded;
}

void postForwardedEvent(const ForwardedEvent& forwarded) {
  std::visit([&](const auto& payload) { postEventWithId(forwarded.eventId, payload); },
             forwarded.payload);
}
