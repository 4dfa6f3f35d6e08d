#pragma once
// The device passwords the engine keeps for the user: one the user gives waits until a
// successful bind of the device saves it per hub and address (SavedDevicePasswords); a
// saved one is sent by the engine itself, once per use, when the hub asks for a password.
// Entries of a connection that is gone are dropped; without a record of its connection a
// password is not kept at all, as there is no hub name to save it under.
//
// Threads: the engine's main thread.
#include <wx/string.h>

#include <cstdint>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "core/payloads/AddressConnIdStringPayload.h"

class Application;
class ConnectionRecords;
class SavedDevicePasswords;
class SettingsStore;

class DevicePasswords {
 public:
  // The application's qualify flags and the hub model name the hubs; both outlive this.
  DevicePasswords(const Application& application, const ConnectionRecords& records);
  ~DevicePasswords();
  DevicePasswords(const DevicePasswords&) = delete;
  DevicePasswords& operator=(const DevicePasswords&) = delete;

  // The saved passwords in these settings, from when the engine has loaded them; until then
  // none is found and none is saved.
  void open(SettingsStore& settings, const wxString& configDirectory);

  // The user's request: a password is kept for the device's next successful bind, an empty
  // one for a device forgets that device's, and an empty one for no device forgets all.
  void saveOrForget(const AddressConnIdStringPayload& request);
  // The device's bind succeeded: the password kept for it, if any, is saved; one the settings
  // refuse keeps waiting for the next successful bind.
  void saveKept(std::uint32_t address, std::uint16_t connectionId);

  // The saved password to send now that the hub asks for one; empty when none is saved, or
  // when the one sent during this use was refused (the device then counts as having none).
  wxString passwordToSend(std::uint32_t address, std::uint16_t connectionId);
  // The saved password went to the hub: a second request during this use means it is wrong.
  void noteSent(std::uint32_t address, std::uint16_t connectionId);
  // A new use, or a bind that succeeded: the saved password may be sent again.
  void forgetSent(std::uint32_t address, std::uint16_t connectionId);

  // Drops what is kept or noted for a connection that is gone.
  void purgeConnection(std::uint16_t connectionId);
  // The passwords waiting for their device's next successful bind; for tests.
  const std::vector<AddressConnIdStringPayload>& waitingToBeSaved() const { return kept; }

 private:
  wxString hubName(std::uint16_t connectionId) const;
  wxString saved(std::uint32_t address, std::uint16_t connectionId) const;
  void keep(const AddressConnIdStringPayload& password);
  void forget(const AddressConnIdStringPayload& device);
  void forgetAll();

  const Application& application;
  const ConnectionRecords& records;
  std::unique_ptr<SavedDevicePasswords> store;
  std::vector<AddressConnIdStringPayload> kept;
  // Devices whose use sent a saved password the hub has not answered yet.
  std::set<std::pair<std::uint32_t, std::uint16_t>> sent;
};
