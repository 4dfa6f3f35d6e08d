#include "ForwardedEvent.h"

#include <cstring>
#include <iterator>
#include <memory>

#include "EventBus.h"
#include "PayloadXmlReader.h"

namespace {

// What the handlers of a forwarded id do to the settings.
enum class Settings { Untouched, Written };

struct ForwardedRow {
  int eventId;
  const char* className;
  ForwardablePayload (*make)();
  Settings settings;
};

template <class Payload>
ForwardablePayload make() {
  return Payload{};
}

template <class Payload>
constexpr ForwardedRow row(int eventId, Settings settings = Settings::Untouched) {
  return {eventId, Payload::kElementName, &make<Payload>, settings};
}

// The requests of the desktop front end, plus the three plain-command ids (10, 42, 70) that
// travel without a value. Those marked Written have a handler that stores a setting: the
// names (30, 116, 117), the auto-use rules (54, 112), the hub lists (25, 26, 110, 111),
// auto-find (10), and the saved passwords, which a request without a password forgets (89).
// Every other handler leaves the settings alone: it asks a hub, the client driver or a person,
// or it runs a user's hook.
const ForwardedRow kForwarded[] = {
    row<QualifiedAddressPayload>(EVT_USE_DEVICE),
    row<QualifiedAddressPayload>(EVT_STOP_USING_DEVICE),
    row<QualifiedAddressPayload>(EVT_UNBIND_DEVICE),
    row<QualifiedAddressPayload>(EVT_POWER_CYCLE_DEVICE),
    row<QualifiedGroupPayload>(EVT_USE_GROUP),
    row<QualifiedGroupPayload>(EVT_STOP_USING_GROUP),
    row<QualifiedGroupPayload>(EVT_UNBIND_GROUP),
    row<AddressConnIdStringPayload>(EVT_SET_DEVICE_NICKNAME, Settings::Written),
    row<AddressConnIdStringPayload>(EVT_SET_GROUP_NICKNAME, Settings::Written),
    row<AddressConnIdStringPayload>(EVT_DEVICE_PASSWORD),
    row<AddressConnIdStringPayload>(EVT_SAVE_DEVICE_PASSWORD, Settings::Written),
    row<PowerCyclePayload>(EVT_POWER_CYCLE_V2),
    row<IgnoreDevicePayload>(EVT_IGNORE_DEVICE_REQUEST),
    row<ToggleAutoUsePayload>(EVT_TOGGLE_AUTO_USE, Settings::Written),
    row<ToggleAutoUseGroupPayload>(EVT_TOGGLE_AUTO_USE_GROUP, Settings::Written),
    row<RenameServerPayload>(EVT_RENAME_HUB, Settings::Written),
    row<HostPortPayload>(EVT_KNOWN_HUB_ADD, Settings::Written),
    row<HostPortPayload>(EVT_KNOWN_HUB_REMOVE, Settings::Written),
    row<HostPortPayload>(EVT_HIDDEN_HUB_ADD, Settings::Written),
    row<HostPortPayload>(EVT_HIDDEN_HUB_REMOVE, Settings::Written),
    row<EmptyPayload>(EVT_REFRESH_HUBS),
    row<EmptyPayload>(EVT_CLIENT_ID_CHANGED),
    row<EmptyPayload>(EVT_CLEAR_LOG),
    row<EmptyPayload>(EVT_AUTOFIND_OFF, Settings::Written),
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

bool forwardedEventWritesSettings(int eventId) {
  const ForwardedRow* found = findRow(eventId);
  return found && found->settings == Settings::Written;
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

namespace {

std::unique_ptr<wxThreadEvent> threadEventOf(const ForwardedEvent& forwarded) {
  return std::visit(
      [&](const auto& payload) { return eventbus::eventWithId(forwarded.eventId, payload); },
      forwarded.payload);
}

}  // namespace

void postForwardedEvent(const ForwardedEvent& forwarded) {
  eventbus::queue(threadEventOf(forwarded).release());
}

void deliverForwardedEvent(const ForwardedEvent& forwarded) {
  eventbus::deliverNow(*threadEventOf(forwarded));
}
