/*
 * Sends window events to the service as text requests. bind() connects each id listed in a
 * Forwarded specialisation to the forwardPayloadEvent instance of its payload class, and each id
 * in kSwitchWords to sendSwitchFlip. On an event, forwardPayloadEvent checks the payload's type,
 * serialises it and chooses between askServiceToStore and askService by whether the id writes
 * settings. sendSwitchFlip sends the bare word and looks at no payload.
 */
#include "PayloadForwarders.h"

#include <wx/log.h>

#include <type_traits>

#include "RemoteSettingsStore.h"
#include "ServiceRequest.h"
#include "core/EventBus.h"
#include "core/ForwardedEvent.h"

namespace {

// The ids the window posts for the service, each with the payload class it carries.
template <class Payload>
struct Forwarded;
template <>
struct Forwarded<QualifiedAddressPayload> {
  static constexpr int ids[] = {EVT_USE_DEVICE, EVT_STOP_USING_DEVICE, EVT_UNBIND_DEVICE,
                                EVT_POWER_CYCLE_DEVICE};
};
template <>
struct Forwarded<QualifiedGroupPayload> {
  static constexpr int ids[] = {EVT_USE_GROUP, EVT_STOP_USING_GROUP, EVT_UNBIND_GROUP};
};
template <>
struct Forwarded<AddressConnIdStringPayload> {
  static constexpr int ids[] = {EVT_SET_DEVICE_NICKNAME, EVT_SET_GROUP_NICKNAME,
                                EVT_DEVICE_PASSWORD, EVT_SAVE_DEVICE_PASSWORD};
};
template <>
struct Forwarded<PowerCyclePayload> {
  static constexpr int ids[] = {EVT_POWER_CYCLE_V2};
};
template <>
struct Forwarded<IgnoreDevicePayload> {
  static constexpr int ids[] = {EVT_IGNORE_DEVICE_REQUEST};
};
template <>
struct Forwarded<ToggleAutoUsePayload> {
  static constexpr int ids[] = {EVT_TOGGLE_AUTO_USE};
};
template <>
struct Forwarded<ToggleAutoUseGroupPayload> {
  static constexpr int ids[] = {EVT_TOGGLE_AUTO_USE_GROUP};
};
template <>
struct Forwarded<RenameServerPayload> {
  static constexpr int ids[] = {EVT_RENAME_HUB};
};
template <>
struct Forwarded<HostPortPayload> {
  static constexpr int ids[] = {EVT_KNOWN_HUB_ADD, EVT_KNOWN_HUB_REMOVE, EVT_HIDDEN_HUB_ADD,
                                EVT_HIDDEN_HUB_REMOVE};
};
template <>
struct Forwarded<EmptyPayload> {
  static constexpr int ids[] = {EVT_REFRESH_HUBS, EVT_CLIENT_ID_CHANGED, EVT_CLEAR_LOG};
};

// The switches the service flips when it is sent the bare word: its own handler of the event
// writes the setting, as the engine's handler would here.
struct SwitchWord {
  int eventId;
  const char* word;
};
constexpr SwitchWord kSwitchWords[] = {
    {EVT_AUTOFIND_CHANGED, "AUTOFIND"},
    {EVT_AUTOFIND_IPV6_CHANGED, "AUTOFIND IPV6"},
    {EVT_USE_ALL_HUB_ADDRESSES_CHANGED, "USEALLHUBADDRS"},
    {EVT_AUTOCONNECT_ALL_CHANGED, "AUTOCONNECT ALL"},
};

}  // namespace

template <class Payload>
void PayloadForwarders::forwardPayloadEvent(wxThreadEvent& event) {
  // A handler that does not call Skip ends the event's handling. For EmptyPayload the call comes
  // before the checks, so the event goes on whatever the service answers.
  constexpr bool passOn = std::is_same_v<Payload, EmptyPayload>;
  if (passOn) event.Skip();
  const wxAny& slot = eventbus::payloadSlot(event);
  // As<Payload>() needs the slot to hold exactly this class, so a null or differently typed slot
  // leaves before anything is read from it.
  if (slot.IsNull() || !slot.CheckType<Payload>()) {
    eventbus::reportForeignPayload(event, Payload::kElementName);
    event.Skip();
    return;
  }
  const Payload payload = slot.As<Payload>();
  // One class serves several ids, as with EVT_USE_GROUP and EVT_UNBIND_GROUP, so the id has to go
  // into the serialised text.
  const wxString request = "EVT," + payload.serialize(event.GetId());
  // askServiceToStore records a refusal itself, so its result is dropped here. The return keeps
  // the request from being sent a second time through askService.
  if (forwardedEventWritesSettings(event.GetId())) {
    askServiceToStore(request);
    return;
  }
  const auto answer = askService(request);
  if (answer && answer->StartsWith("ERROR")) {
    wxLogWarning("The service refused the request of event %d: %s", event.GetId(), *answer);
  }
}

void PayloadForwarders::sendSwitchFlip(wxThreadEvent& event) {
  for (const SwitchWord& each : kSwitchWords) {
    if (each.eventId == event.GetId()) askServiceToStore(each.word);
  }
}

void PayloadForwarders::bind() {
  // The argument serves only for its type: decltype recovers the class, which selects both the id
  // list and the handler instance. A new payload class needs a Forwarded specialisation and a
  // bindAll call below.
  const auto bindAll = [this](auto payloadTag) {
    using Payload = decltype(payloadTag);
    for (int id : Forwarded<Payload>::ids) {
      bindings.bind(id, &PayloadForwarders::forwardPayloadEvent<Payload>, this);
    }
  };
  bindAll(QualifiedAddressPayload());
  bindAll(QualifiedGroupPayload());
  bindAll(AddressConnIdStringPayload());
  bindAll(PowerCyclePayload());
  bindAll(IgnoreDevicePayload());
  bindAll(ToggleAutoUsePayload());
  bindAll(ToggleAutoUseGroupPayload());
  bindAll(RenameServerPayload());
  bindAll(HostPortPayload());
  bindAll(EmptyPayload());
  for (const SwitchWord& each : kSwitchWords) {
    bindings.bind(each.eventId, &PayloadForwarders::sendSwitchFlip, this);
  }
}
