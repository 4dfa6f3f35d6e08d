/*
 * Turns requests to use or release devices and groups into bind and unbind events, and decides
 * what follows from the hub's answers. A failed bind may lead to a delayed retry, a password,
 * switched-off auto-use rules or a message to the user; a bound group leads to a use request for
 * each of its devices. Between events the object remembers which binds were asked for, which were
 * deferred and which groups the hub took away. These notes are keyed by connection id and must be
 * purged when the connection goes. The hub model is read under the record lock.
 */
#include "DeviceAndGroupUse.h"

#include <wx/log.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <optional>
#include <utility>

#include "AutoUseRules.h"
#include "DevicePasswords.h"
#include "EngineScheduler.h"
#include "HubNames.h"
#include "UseRequests.h"
#include "core/Application.h"
#include "core/ConnectionRecords.h"
#include "core/EventBus.h"
#include "core/ItemState.h"
#include "core/Language.h"
#include "core/TextHelpers.h"

namespace {

// Bind acknowledgement results.
constexpr std::int32_t kBindOk = 0;
constexpr std::int32_t kBindError = 1;
constexpr std::int32_t kBindNotAuthorized = 4;
constexpr std::int32_t kBindPassword = 6;
constexpr std::int32_t kBindGroupNotOwned = 7;
constexpr std::int32_t kBindBlocked = 8;
// A status of unbind answers, not a bind result: the hub ended the use.
constexpr std::int32_t kUnbindTaken = 2;
// A group the hub took from us is used again this long after it is free, when no delay is
// set; the other client gets the time to finish with it.
constexpr std::chrono::seconds kReuseDelay{3};

void showError(const wxString& text) {
  postEvent<EVT_DISPLAY_COALESCABLE_MESSAGE_BOX>(MessageBoxEvent(text, MessageBoxEvent::kError));
}

// The device or group as the model holds it; none when its connection or it is unknown.
const DeviceEvent* findDevice(const ConnectionState& record, std::uint32_t address,
                              std::uint16_t connectionId) {
  // The pointer leads into the record's own list, so it is good only while the lock is held and
  // the list is unchanged.
  for (const DeviceEvent& device : record.devices) {
    if (device.address == address && device.connectionId == connectionId) return &device;
  }
  return nullptr;
}

const GroupEvent* findGroup(const ConnectionState& record, std::uint32_t group,
                            std::uint16_t connectionId) {
  for (const GroupEvent& entry : record.groups) {
    if (entry.group == group && entry.connectionId == connectionId) return &entry;
  }
  return nullptr;
}

// Runs `visit` on the record of the connection, if there is one; the caller holds the lock.
template <class Visit>
void withRecord(const ConnectionRecords& records, std::uint16_t connectionId, Visit visit) {
  // Without a record `visit` does not run and the caller's variables keep their initial values;
  // callers rely on this, as where heldByUs starts out false.
  if (const ConnectionState* record = records.find(connectionId)) visit(*record);
}

// A copy of the device as the model holds it, for work that may outlast a pointer into the
// records (hooks run the user's commands meanwhile); the caller holds the lock.
std::optional<DeviceEvent> deviceCopy(const ConnectionRecords& records, std::uint32_t address,
                                      std::uint16_t connectionId) {
  std::optional<DeviceEvent> copy;
  withRecord(records, connectionId, [&](const ConnectionState& record) {
    if (const DeviceEvent* device = findDevice(record, address, connectionId)) copy = *device;
  });
  return copy;
}

}  // namespace

// The engine, the model, the scheduler and the password store are kept by reference and must
// outlive this object.
DeviceAndGroupUse::DeviceAndGroupUse(Application& engine, ConnectionRecords& hubModel,
                                     EngineScheduler& delayed, DevicePasswords& devicePasswords,
                                     DriverReady makeDriver)
    : application(engine),
      records(hubModel),
      delayedActions(delayed),
      passwords(devicePasswords),
      driverReady(std::move(makeDriver)),
      hooks(engine, hubModel) {}

wxString DeviceAndGroupUse::hubName(std::uint16_t connectionId) const {
  return getQualifiedHubName(records, application, connectionId);
}

std::chrono::seconds DeviceAndGroupUse::retryDelay() {
  wxString text;
  application.configReadStringDefault("/General/RetryAutoUseDelaySec", text, "2");
  const int seconds = toInt(text);
  // Values below 1 fall back to two seconds, so a failing bind is never retried without a pause:
  // "0" and "-5" give 2, "10" gives 10. The setting is read anew for each retry.
  return std::chrono::seconds(seconds < 1 ? 2 : seconds);
}

void DeviceAndGroupUse::useDevice(const QualifiedAddressPayload& use) {
  // Without the driver the request ends here, before any hook runs or any note changes.
  if (!driverReady()) return;
  // The lock is held until the end, also while the user's commands run, so other threads that need
  // the records wait for those commands.
  std::lock_guard<std::recursive_mutex> lock(records.mutex());
  const std::optional<DeviceEvent> device = deviceCopy(records, use.address, use.connectionId);
  if (!device) return;
  // A new use may send the saved password again.
  passwords.forgetSent(use.address, use.connectionId);
  // The hub hears of the use only once the user's hooks have ended.
  hooks.run(ClientHookRunner::Point::BeforeBind, *device);
  // Noted before the event goes out, so that the answer finds it: bindFailed drops a password
  // request for a device that has no such note.
  bindsAsked.emplace(use.address, use.connectionId);
  postEvent<EVT_BIND_DEVICE>(deviceRequest(use.address, use.connectionId));
}

// The hub's request for a password has used up the note of the asked bind. Sending the password
// counts as asking again, so that if the hub refuses it and asks once more, that request is not
// dropped as unasked.
void DeviceAndGroupUse::devicePasswordSent(std::uint32_t address, std::uint16_t connectionId) {
  // Nothing would purge the entry of a connection without a record.
  if (records.contains(connectionId)) bindsAsked.emplace(address, connectionId);
}

// Only the group is asked for here, with no hooks and no driver check; its devices follow in
// groupBindSucceeded once the hub has agreed.
void DeviceAndGroupUse::useGroup(const QualifiedGroupPayload& use) {
  postEvent<EVT_BIND_GROUP>(groupRequest(use.group, use.connectionId));
}

void DeviceAndGroupUse::stopUsingDevice(const QualifiedAddressPayload& stop) {
  std::lock_guard<std::recursive_mutex> lock(records.mutex());
  const std::optional<DeviceEvent> device = deviceCopy(records, stop.address, stop.connectionId);
  const bool heldByUs = device && device->isHeldByThisClient();
  // An administrator or a service may release what another client holds, and even a device the
  // model does not know; in that last case no hook runs, as there is no device to give it.
  if (!heldByUs && !application.adminMode && !application.runningAsService) return;
  if (device) hooks.run(ClientHookRunner::Point::BeforeUnbind, *device);
  postEvent<EVT_UNBIND_DEVICE>(deviceRequest(stop.address, stop.connectionId));
}

// Follows the same rule as stopUsingDevice, but groups have no hooks. A group the model does not
// know counts as not held by us.
void DeviceAndGroupUse::stopUsingGroup(const QualifiedGroupPayload& stop) {
  std::lock_guard<std::recursive_mutex> lock(records.mutex());
  bool heldByUs = false;
  withRecord(records, stop.connectionId, [&](const ConnectionState& record) {
    const GroupEvent* group = findGroup(record, stop.group, stop.connectionId);
    heldByUs = group && group->isHeldByThisClient();
  });
  if (heldByUs || application.adminMode || application.runningAsService) {
    postEvent<EVT_UNBIND_GROUP>(groupRequest(stop.group, stop.connectionId));
  }
}

void DeviceAndGroupUse::stopUsingAllGroups() {
  std::lock_guard<std::recursive_mutex> lock(records.mutex());
  records.forEach([&](std::uint16_t, const ConnectionState& record) {
    // The connection id for the request comes from this object, so a record without one is passed
    // over.
    if (!record.connection) return;
    for (const GroupEvent& group : record.groups) {
      if (group.state == itemstate::kInUse && group.isHeldByThisClient()) {
        postEvent<EVT_UNBIND_GROUP>(groupRequest(group.group, record.connection->connectionId));
      }
    }
  });
}

void DeviceAndGroupUse::bindAnswered(const BindAckEvent& ack) {
  if (ack.result == kBindOk) {
    bindSucceeded(ack);
  } else {
    bindFailed(ack);
  }
}

void DeviceAndGroupUse::bindSucceeded(const BindAckEvent& ack) {
  if (ack.address == 0) return;
  std::lock_guard<std::recursive_mutex> lock(records.mutex());
  // The answer uses up the note: a later password request for this device needs a new use first.
  bindsAsked.erase({ack.address, ack.connectionId});
  passwords.forgetSent(ack.address, ack.connectionId);
  const std::optional<DeviceEvent> bound = deviceCopy(records, ack.address, ack.connectionId);
  if (bound) {
    wxLogMessage("Device %u BOUND %04x:%04x to connection %d speed %d (success)", ack.address,
                 bound->idVendor, bound->idProduct, ack.connectionId, ack.speed);
    // A negative speed leaves the stored one as it is, while 0 is stored. The write goes through
    // the model because `bound` is only a copy.
    if (ack.speed >= 0) {
      records.updateDevice(ack.connectionId, ack.address,
                           [&](DeviceEvent& stored) { stored.speed = ack.speed; });
    }
    hooks.run(ClientHookRunner::Point::AfterBind, *bound);
  }
  // Reached only after a successful bind, but also when the model does not hold the device.
  passwords.saveKept(ack.address, ack.connectionId);
}

// Works in two stages. Under the lock it reads the auto-use rules and either schedules a retry and
// returns, or switches off rules that would keep failing. After that, without the lock, it tells
// the user or deals with the password. Address 0 names no device, so only the general error is
// shown.
void DeviceAndGroupUse::bindFailed(const BindAckEvent& ack) {
  if (ack.address == 0) {
    showError(wxString::Format(translate("ERROR_USING_DEVICE"), wxString()));
    return;
  }
  // Each failure removes the note, but only a password request depends on whether it was there.
  const bool asked = bindsAsked.erase({ack.address, ack.connectionId}) != 0;
  // This comes before the password lookup, so a hub that asks out of turn gets neither the saved
  // password nor a prompt to the user.
  if (ack.result == kBindPassword && !asked) {
    dropUnaskedPasswordRequest(ack);
    return;
  }
  // Looked up before the rules are judged, because a password that can still be sent keeps
  // auto-use switched on.
  const wxString savedPassword = ack.result == kBindPassword
                                     ? passwords.passwordToSend(ack.address, ack.connectionId)
                                     : wxString();
  AutoUseRules rules;
  wxString product;
  std::uint32_t group = 0;
  wxString hubText;
  {
    std::lock_guard<std::recursive_mutex> lock(records.mutex());
    wxString hub;
    withRecord(records, ack.connectionId, [&](const ConnectionState& record) {
      const DeviceEvent* found = findDevice(record, ack.address, ack.connectionId);
      // For an unknown device the rules stay empty: nothing is retried and no setting changes, but
      // the answer is still handled below, with an empty product and group 0.
      if (!found) return;
      wxLogMessage("Device %u BOUND %04x:%04x to connection %d speed %d (error %d)", ack.address,
                   found->idVendor, found->idProduct, ack.connectionId, ack.speed, ack.result);
      product = found->product;
      group = found->group;
      hub = hubName(ack.connectionId);
      rules = AutoUseRules::read(application, hub, group);
      if (record.connection) hubText = record.connection->host;
    });
    if (rules.any()) {
      // With a rule on, an error stays out of the user's sight: the use is asked for again after
      // the retry delay, 2 seconds by default, and again after each further error while a rule
      // holds.
      if (ack.result == kBindError) {
        useDeviceLater(ack.address, ack.connectionId, retryDelay());
        wxLogMessage("Retrying to use device at address %u, as the previous bind failed with an error",
                     ack.address);
        return;
      }
      // A refusal switches off only this group's own rule; the hub-wide and general rules stay. A
      // temporary block (8) changes nothing, nor does a password request (6) that a saved password
      // can answer. Other results, such as 7, or 6 without a saved password, switch off all three.
      if (ack.result == kBindNotAuthorized) {
        application.configWriteString(autoConnectKey(hub, group), "0");
      } else if (ack.result != kBindBlocked &&
                 !(ack.result == kBindPassword && !savedPassword.empty())) {
        // All three or none: a rule left on would use the device again.
        application.configWriteAll({{autoConnectKey(hub, group), "0"},
                                    {autoShareKey(hub), "0"},
                                    {AutoUseRules::kAllKey, "0"}});
      }
    }
  }
  switch (ack.result) {
    case kBindError:
      showError(wxString::Format(translate("ERROR_USING_DEVICE"), wxString()));
      break;
    case kBindNotAuthorized:
      // The rules are those read before any were switched off. Under a hub-wide or general rule
      // the refusal only goes to the log; otherwise the user gets an error box.
      if (rules.hub || rules.all) {
        wxLogMessage("%s", wxString::Format(translate("UNAUTHORIZED_AUTO_USE_HUB_DEVICE"), hubText,
                                            product));
      } else {
        showError(translate("NOT_AUTHORIZED"));
      }
      break;
    case kBindPassword:
      if (!savedPassword.empty()) {
        AddressConnIdStringPayload password;
        password.address = ack.address;
        password.connectionId = ack.connectionId;
        password.string = savedPassword;
        // Noted so that a hub that asks again during the same use is not sent the same saved
        // password once more; a new use or a successful bind clears the note.
        passwords.noteSent(ack.address, ack.connectionId);
        postEvent<EVT_DEVICE_PASSWORD>(password);
        wxLogMessage("Sending presaved password for device %u on connection %u", ack.address,
                     static_cast<unsigned>(ack.connectionId));
      } else {
        // With no saved password left to send, the user interface is asked for one through an
        // event, and this method does not wait for it.
        RequestDevicePasswordPayload request;
        request.address = ack.address;
        request.connectionId = ack.connectionId;
        postEvent<EVT_REQUEST_DEVICE_PASSWORD>(request);
      }
      break;
    case kBindGroupNotOwned:
      showError(wxString::Format(translate("GROUP_NOT_OWNED"), static_cast<int>(group)));
      break;
    case kBindBlocked:
      wxLogMessage("Device %s in group %d temporarily blocked", product, static_cast<int>(group));
      break;
    // Other results, such as 3, show nothing here, though the step above may already have switched
    // the rules off.
    default:
      break;
  }
}

// The names are copied under the lock and logged after it; both stay empty when the connection has
// no record.
void DeviceAndGroupUse::dropUnaskedPasswordRequest(const BindAckEvent& ack) {
  wxString server;
  wxString host;
  {
    std::lock_guard<std::recursive_mutex> lock(records.mutex());
    withRecord(records, ack.connectionId, [&](const ConnectionState& record) {
      if (!record.connection) return;
      server = record.connection->serverName;
      host = record.connection->host;
    });
  }
  wxLogWarning(
      "Hub '%s' at %s asked for the password of device %u, whose use this client did "
      "not ask for; no password is asked or sent",
      server, host, ack.address);
}

void DeviceAndGroupUse::groupBindAnswered(const GroupBindAckEvent& ack) {
  if (ack.status == kBindOk) {
    groupBindSucceeded(ack);
  } else {
    groupBindFailed(ack);
  }
}

// Asks for the devices by event instead of binding them here, one event for each device the model
// lists in the group at this moment. A group the model does not know, or group 0, leads to
// nothing.
void DeviceAndGroupUse::groupBindSucceeded(const GroupBindAckEvent& ack) {
  if (ack.group == 0) return;
  std::lock_guard<std::recursive_mutex> lock(records.mutex());
  withRecord(records, ack.connectionId, [&](const ConnectionState& record) {
    if (!findGroup(record, ack.group, ack.connectionId)) return;
    for (const DeviceEvent& device : record.devices) {
      if (device.group == ack.group && device.connectionId == ack.connectionId) {
        postEvent<EVT_USE_DEVICE>(deviceRequest(device.address, device.connectionId));
      }
    }
  });
}

// Unlike a failed device bind, this never switches a rule off. With a rule on, an error (1) leads
// to a retry after the retry delay and no message; a refusal or a block is reported below, without
// the lock.
void DeviceAndGroupUse::groupBindFailed(const GroupBindAckEvent& ack) {
  AutoUseRules rules;
  wxString hubText;
  {
    std::lock_guard<std::recursive_mutex> lock(records.mutex());
    withRecord(records, ack.connectionId, [&](const ConnectionState& record) {
      if (record.connection) hubText = record.connection->serverName;
      if (findGroup(record, ack.group, ack.connectionId)) {
        rules = AutoUseRules::read(application, hubName(ack.connectionId), ack.group);
      }
    });
    if (rules.any()) {
      if (ack.status == kBindError) {
        useGroupLater(ack.group, ack.connectionId, retryDelay());
        wxLogMessage("Retrying to use group %d, as the previous bind failed with an error",
                     static_cast<int>(ack.group));
        return;
      }
      wxLogMessage("Group %d bind failed with error %d", static_cast<int>(ack.group), ack.status);
    }
  }
  const int group = static_cast<int>(ack.group);
  switch (ack.status) {
    case kBindError:
      showError(wxString::Format(translate("ERROR_USING_GROUP"), group, wxString()));
      break;
    case kBindBlocked:
      // A block under a rule is only logged, since the group is asked for again when it is
      // reported free; without a rule the user is told.
      if (rules.any()) {
        wxLogMessage("Group %d temporarily blocked.", group);
      } else {
        showError(wxString::Format(translate("BLOCKED_FROM_GROUP"), group, wxString()));
      }
      break;
    case kBindNotAuthorized:
      if (rules.hub || rules.all) {
        wxLogMessage("%s",
                     wxString::Format(translate("UNAUTHORIZED_AUTO_USE_HUB_GROUP"), hubText, group));
      } else {
        showError(wxString::Format(translate("NOT_AUTHORIZED_GROUP"), group));
      }
      break;
    default:
      break;
  }
}

void DeviceAndGroupUse::unbindAnswered(const UnbindAckEvent& ack) {
  std::lock_guard<std::recursive_mutex> lock(records.mutex());
  const std::optional<DeviceEvent> device = deviceCopy(records, ack.address, ack.connectionId);
  if (!device) return;
  // The model is read as it stands when the answer arrives, so the message appears only if it
  // still shows the device as ours.
  if (ack.status == kUnbindTaken && device->isHeldByThisClient()) {
    wxLogMessage("You were just kicked off '%s'", device->product);
  }
  // Runs whatever the status says, as long as the model knows the device.
  hooks.run(ClientHookRunner::Point::AfterUnbind, *device);
}

void DeviceAndGroupUse::groupUnbindAnswered(const GroupUnbindAckEvent& ack) {
  // Other statuses, among them the end of a release we asked for ourselves, need no follow-up.
  if (ack.status != kUnbindTaken) return;
  std::lock_guard<std::recursive_mutex> lock(records.mutex());
  bool heldByUs = false;
  withRecord(records, ack.connectionId, [&](const ConnectionState& record) {
    const GroupEvent* group = findGroup(record, ack.group, ack.connectionId);
    heldByUs = group && group->isHeldByThisClient();
  });
  if (!heldByUs) return;
  wxLogMessage("You were just kicked off group %d", static_cast<int>(ack.group));
  // Remembered until groupFree finds the group free again, which then waits a few seconds before
  // using it.
  groupsToReuse.append(ack.group, ack.connectionId);
}

// A deferral that arrives after its connection was dropped would wait for ever (nothing
// purges it again) and could start a use on a later connection given the same id.
void DeviceAndGroupUse::deviceBindDeferred(const QualifiedAddressPayload& deferred) {
  if (records.contains(deferred.connectionId)) {
    pendingDeviceBinds.append(deferred.address, deferred.connectionId);
  }
}

void DeviceAndGroupUse::groupBindDeferred(const QualifiedGroupPayload& deferred) {
  if (records.contains(deferred.connectionId)) {
    pendingGroupBinds.append(deferred.group, deferred.connectionId);
  }
}

std::chrono::seconds DeviceAndGroupUse::autoUseDelay() {
  wxString text;
  application.configReadStringDefault("/General/AutoUseDelaySec", text, "0");
  // A negative delay would never end; it counts as none.
  const long seconds = std::strtol(text.utf8_str().data(), nullptr, 10);
  // Reads the leading decimal digits: "5" and "5s" give 5, while "abc" and "-3" give 0, which
  // means no delay.
  return std::chrono::seconds(std::max(seconds, 0L));
}

// The request is built now and kept by value in the action, so the delayed run needs no pointer
// into the records, which may have changed by then.
void DeviceAndGroupUse::useGroupLater(std::uint32_t group, std::uint16_t connectionId,
                                      std::chrono::seconds delay) {
  delayedActions.schedule(
      {EVT_USE_GROUP, group, connectionId}, delay,
      [use = groupRequest(group, connectionId)] { postEvent<EVT_USE_GROUP>(use); });
}

void DeviceAndGroupUse::useDeviceLater(std::uint32_t address, std::uint16_t connectionId,
                                       std::chrono::seconds delay) {
  delayedActions.schedule(
      {EVT_USE_DEVICE, address, connectionId}, delay,
      [use = deviceRequest(address, connectionId)] { postEvent<EVT_USE_DEVICE>(use); });
}

void DeviceAndGroupUse::autoUseGroup(std::uint32_t group, std::uint16_t connectionId) {
  const std::chrono::seconds delay = autoUseDelay();
  if (delay.count() != 0) {
    useGroupLater(group, connectionId, delay);
  } else {
    postEvent<EVT_USE_GROUP>(groupRequest(group, connectionId));
  }
}

bool DeviceAndGroupUse::resumeDeferredDevice(std::uint32_t address, std::uint16_t connectionId) {
  // Taking the entry out makes a deferral good for one use only; the result tells the caller
  // whether a use was asked for.
  if (!pendingDeviceBinds.takeFirst(address, connectionId)) return false;
  postEvent<EVT_USE_DEVICE>(deviceRequest(address, connectionId));
  return true;
}

// Without an auto-use rule, a free group is used only if an earlier bind of it was deferred. With
// a rule, it is used again in any case, and only the delay differs.
void DeviceAndGroupUse::groupFree(std::uint32_t group, std::uint16_t connectionId) {
  const AutoUseRules rules = AutoUseRules::read(application, hubName(connectionId), group);
  if (!rules.any()) {
    if (pendingGroupBinds.takeFirst(group, connectionId)) {
      postEvent<EVT_USE_GROUP>(groupRequest(group, connectionId));
    }
    return;
  }
  // The fixed pause applies only when no delay is set: a group taken from us then waits 3 seconds,
  // whereas a setting of "10" gives 10 seconds through autoUseGroup. The delay is tested first, so
  // the list is left alone when one is set.
  if (autoUseDelay().count() == 0 && groupsToReuse.takeFirst(group, connectionId)) {
    useGroupLater(group, connectionId, kReuseDelay);
    return;
  }
  autoUseGroup(group, connectionId);
}

// Must run when a connection is dropped: a note left behind could act on a later connection that
// gets the same id.
void DeviceAndGroupUse::purgeConnection(std::uint16_t connectionId) {
  pendingDeviceBinds.purgeConnection(connectionId);
  pendingGroupBinds.purgeConnection(connectionId);
  groupsToReuse.purgeConnection(connectionId);
  for (auto it = bindsAsked.begin(); it != bindsAsked.end();) {
    // Erasing returns the next entry; stepping on from an erased one would not be valid.
    it = it->second == connectionId ? bindsAsked.erase(it) : std::next(it);
  }
}
