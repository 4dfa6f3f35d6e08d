#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <wx/string.h>

#include "ConnectionState.h"

// The engine's model of hubs, groups and devices: one ConnectionState per live connection
// id. Changed on the main thread from the events 14, 15 and 105; read from any thread.
// Every access holds the records mutex (recursive, so a reader may call back in).
class ConnectionRecords {
 public:
  enum class Change { None, Removed, Replaced, Appended };
  // UpdateOnly: a snapshot re-posted after a rename changes only what is still recorded; it
  // never brings back a connection, device or group dropped while it was queued.
  enum class Mode { CreateOrUpdate, UpdateOnly };

  // A record lives while its connection is active, connecting, authenticating or failed:
  // any other state ends the link as far as the model is concerned.
  static bool keepsRecord(std::int32_t state);
  // A state that keeps no record drops it with all its devices and groups. True when a
  // record is kept.
  bool applyConnection(const ConnectionEvent& snapshot, Mode mode = Mode::CreateOrUpdate);
  // State 0 removes the element of the same address; another state replaces it (keeping
  // the stored speed when the new one is negative, and clearing the virtual port unless
  // this client uses the device) or appends it, unless the connection has
  // ConnectionState::kMaximumDevices already. Nothing without a record.
  Change applyDevice(const DeviceEvent& snapshot, Mode mode = Mode::CreateOrUpdate);
  // As applyDevice, matched on the group number.
  Change applyGroup(const GroupEvent& snapshot, Mode mode = Mode::CreateOrUpdate);

  // Changes the engine-owned fields of a stored device (the local USB path found once this
  // client binds it, the speed its bind reported). False when no device of that address is
  // recorded for the connection.
  bool updateDevice(std::uint16_t connectionId, std::uint32_t address,
                    const std::function<void(DeviceEvent&)>& change);

  bool contains(std::uint16_t connectionId) const;
  // The connection's record, or none; valid only while the caller holds mutex().
  const ConnectionState* find(std::uint16_t connectionId) const;
  // Lets `change` edit the connection's record under the lock (the local names a user gives);
  // false when the connection has none.
  bool update(std::uint16_t connectionId, const std::function<void(ConnectionState&)>& change);

  // Runs the visitor under the lock over every record in connection-id order.
  void forEach(const std::function<void(std::uint16_t, const ConnectionState&)>& visitor) const;
  std::recursive_mutex& mutex() const { return recordsMutex; }

  // "%u=%s.%u" (virtual port, hub serial, address) for every device, joined by commas.
  wxString addressAssignments() const;

 private:
  mutable std::recursive_mutex recordsMutex;
  std::map<std::uint16_t, std::unique_ptr<ConnectionState>> records;
};
