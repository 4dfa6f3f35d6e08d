#pragma once
// Using and releasing devices and groups: a request becomes a hub request (16 to 19); the
// hub's answer (50, 51, 78, 106, 107, 115) is retried, deferred, reported to the user or
// turns the autoconnect rules off.
//
// A device use makes the client driver on first need; the user's client hooks run around
// each device's bind and unbind, and a saved password answers the hub's request for one.
// The autoconnect rules use every free group they cover, after "/General/AutoUseDelaySec"
// when set; a failed automatic use is retried after "/General/RetryAutoUseDelaySec" (2 s
// unless set); a group the hub took away is used again 3 s after it is free; a use the hub
// deferred is asked again when the hub reports the device or group free. Delayed uses wait
// in the engine's delayed actions, one per device or group.
//
// The hub's request for a device's password is answered (a saved password, or the user
// asked) only while a bind that this client sent for the device awaits its answer: any hub
// can send a "password required" answer, and an unasked one would put a prompt naming no hub
// before the user and send the typed password's digest to that hub. Each answer takes the
// bind it answers; only a password that then goes to the hub (saved, typed, or a command's)
// makes the device await an answer again. So a hub that answers one bind many times asks
// once, a refused password asks again, and a prompt the user cancels leaves nothing
// awaited. Any other request is logged and dropped.
//
// Threads: the engine's main thread. The hub model is read and changed under its lock, which
// is held while the hooks run.
#include <wx/string.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <set>

#include "ClientHookRunner.h"
#include "QualifiedItemList.h"

class Application;
class BindAckEvent;
class ConnectionRecords;
class DevicePasswords;
class EngineScheduler;
class GroupBindAckEvent;
class GroupUnbindAckEvent;
class QualifiedAddressPayload;
class QualifiedGroupPayload;
class UnbindAckEvent;

class DeviceAndGroupUse {
 public:
  // Makes the client driver unless it exists or the engine is exiting; true when one exists.
  using DriverReady = std::function<bool()>;

  // The engine's settings and flags, its hub model, its delayed actions and its device
  // passwords; each outlives this.
  DeviceAndGroupUse(Application& application, ConnectionRecords& records,
                    EngineScheduler& delayedActions, DevicePasswords& passwords,
                    DriverReady driverReady);

  // The requests (events 63 to 66 and 114).
  void useDevice(const QualifiedAddressPayload& use);
  void useGroup(const QualifiedGroupPayload& use);
  void stopUsingDevice(const QualifiedAddressPayload& stop);
  void stopUsingGroup(const QualifiedGroupPayload& stop);
  // Releases every group this client holds.
  void stopUsingAllGroups();
  // The hub link sent a password for the device: it asks the hub for the device's use as a
  // bind does, so the hub's answer, another request for a password included, is awaited.
  void devicePasswordSent(std::uint32_t address, std::uint16_t connectionId);

  // The hub's answers.
  void bindAnswered(const BindAckEvent& ack);
  void groupBindAnswered(const GroupBindAckEvent& ack);
  void unbindAnswered(const UnbindAckEvent& ack);
  void groupUnbindAnswered(const GroupUnbindAckEvent& ack);
  void deviceBindDeferred(const QualifiedAddressPayload& deferred);
  void groupBindDeferred(const QualifiedGroupPayload& deferred);

  // The hub model reports a device free: a use the hub deferred is asked again. True when
  // there was one.
  bool resumeDeferredDevice(std::uint32_t address, std::uint16_t connectionId);
  // The hub model reports a group free: the rules that cover it use it, else a use the hub
  // deferred is asked again.
  void groupFree(std::uint32_t group, std::uint16_t connectionId);
  // Uses a group now, or after "/General/AutoUseDelaySec" seconds.
  void autoUseGroup(std::uint32_t group, std::uint16_t connectionId);
  // Forgets what waits for a connection that is gone.
  void purgeConnection(std::uint16_t connectionId);

  // What waits for the hub; for tests and invariant checks.
  const QualifiedItemList& deferredDevices() const { return pendingDeviceBinds; }
  const QualifiedItemList& deferredGroups() const { return pendingGroupBinds; }
  const QualifiedItemList& groupsTakenAway() const { return groupsToReuse; }

 private:
  void bindSucceeded(const BindAckEvent& ack);
  void bindFailed(const BindAckEvent& ack);
  void dropUnaskedPasswordRequest(const BindAckEvent& ack);
  void groupBindSucceeded(const GroupBindAckEvent& ack);
  void groupBindFailed(const GroupBindAckEvent& ack);
  void useDeviceLater(std::uint32_t address, std::uint16_t connectionId,
                      std::chrono::seconds delay);
  void useGroupLater(std::uint32_t group, std::uint16_t connectionId, std::chrono::seconds delay);
  std::chrono::seconds autoUseDelay();
  std::chrono::seconds retryDelay();
  wxString hubName(std::uint16_t connectionId) const;

  Application& application;
  ConnectionRecords& records;
  EngineScheduler& delayedActions;
  DevicePasswords& passwords;
  DriverReady driverReady;
  ClientHookRunner hooks;
  QualifiedItemList pendingDeviceBinds;
  QualifiedItemList pendingGroupBinds;
  QualifiedItemList groupsToReuse;
  // Devices whose bind, or password, this client sent and the hub has not answered yet.
  std::set<QualifiedItemList::Entry> bindsAsked;
};
