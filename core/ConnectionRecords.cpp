/*
 * Keeps a map from connection id to record and applies incoming snapshots to it. A connection
 * snapshot creates, refreshes or drops a record; device and group snapshots change the lists
 * inside an existing record, so they have no effect before their connection is recorded. Both
 * lists go through applyElement, which holds the shared rules for replacing, removing and
 * appending. Readers and editors take the same recursive mutex, and callbacks run while it is
 * held.
 */
#include "ConnectionRecords.h"

#include <algorithm>
#include <cstddef>
#include <limits>

namespace {

// Replace, remove or append the element that `matches` finds, appending only while the list
// holds fewer than `most`; `merge` settles the new element's engine-owned fields from the
// stored one before it replaces it.
template <class Element, class Matches, class Merge>
ConnectionRecords::Change applyElement(std::vector<Element>& list, Element snapshot, bool gone,
                                       ConnectionRecords::Mode mode, std::size_t most,
                                       Matches matches, Merge merge) {
  const auto found = std::find_if(list.begin(), list.end(), matches);
  if (found == list.end()) {
    // The limit and the mode matter only for an element not yet in the list: a full list still
    // takes replacements and removals, and UpdateOnly still removes.
    if (gone || mode == ConnectionRecords::Mode::UpdateOnly || list.size() >= most) {
      return ConnectionRecords::Change::None;
    }
    list.push_back(std::move(snapshot));
    return ConnectionRecords::Change::Appended;
  }
  if (gone) {
    list.erase(found);
    return ConnectionRecords::Change::Removed;
  }
  // Must come before the assignment, which overwrites the stored fields that merge may need to
  // carry over.
  merge(*found, snapshot);
  *found = std::move(snapshot);
  return ConnectionRecords::Change::Replaced;
}

}  // namespace

// A waiting or closed connection keeps no record, and neither does a state outside the
// enumeration, such as the 0 of a default-built event.
bool ConnectionRecords::keepsRecord(std::int32_t state) {
  return state == CONN_STATE_ACTIVE || state == CONN_STATE_CONNECTING ||
         state == CONN_STATE_AUTHENTICATING || state == CONN_STATE_FAILED;
}

bool ConnectionRecords::applyConnection(const ConnectionEvent& snapshot, Mode mode) {
  std::lock_guard<std::recursive_mutex> lock(recordsMutex);
  if (!keepsRecord(snapshot.state)) {
    records.erase(snapshot.connectionId);
    return false;
  }
  // Checked before the indexing below, which would itself insert an entry for a missing id.
  if (mode == Mode::UpdateOnly && records.count(snapshot.connectionId) == 0) return false;
  auto& record = records[snapshot.connectionId];
  if (!record) record = std::make_unique<ConnectionState>();
  // Only the connection's own snapshot is exchanged; devices and groups already in the record
  // stay. Pointers to the former snapshot end here.
  record->connection = std::make_unique<ConnectionEvent>(snapshot);
  return true;
}

ConnectionRecords::Change ConnectionRecords::applyDevice(const DeviceEvent& snapshot, Mode mode) {
  std::lock_guard<std::recursive_mutex> lock(recordsMutex);
  const auto record = records.find(snapshot.connectionId);
  if (record == records.end()) return Change::None;
  // Works on a copy so that the port can be cleared; the matching below reads the untouched
  // snapshot, as the copy is moved away into the call.
  DeviceEvent incoming = snapshot;
  if (!incoming.isUsedByThisClient()) incoming.virtualPort = 0;
  return applyElement(
      record->second->devices, std::move(incoming), snapshot.state == 0, mode,
      ConnectionState::kMaximumDevices,
      [&](const DeviceEvent& stored) {
        return stored.address == snapshot.address && stored.connectionId == snapshot.connectionId;
      },
      [](const DeviceEvent& stored, DeviceEvent& replacement) {
        // With a stored speed of 3, a snapshot carrying -1 leaves 3 in place. A newly appended
        // device keeps its -1, since merge runs only on a replacement.
        if (replacement.speed < 0) replacement.speed = stored.speed;
      });
}

ConnectionRecords::Change ConnectionRecords::applyGroup(const GroupEvent& snapshot, Mode mode) {
  std::lock_guard<std::recursive_mutex> lock(recordsMutex);
  const auto record = records.find(snapshot.connectionId);
  if (record == records.end()) return Change::None;
  // Groups have no practical limit and no fields to carry over, so a stored group is replaced
  // whole.
  return applyElement(
      record->second->groups, snapshot, snapshot.state == 0, mode,
      std::numeric_limits<std::size_t>::max(),
      [&](const GroupEvent& stored) {
        return stored.group == snapshot.group && stored.connectionId == snapshot.connectionId;
      },
      [](const GroupEvent&, GroupEvent&) {});
}

bool ConnectionRecords::updateDevice(std::uint16_t connectionId, std::uint32_t address,
                                     const std::function<void(DeviceEvent&)>& change) {
  bool found = false;
  update(connectionId, [&](ConnectionState& record) {
    for (DeviceEvent& device : record.devices) {
      if (device.address != address) continue;
      change(device);
      found = true;
      // Leaves the callback, not updateDevice; found carries the outcome out. Only the first
      // device with the address is changed.
      return;
    }
  });
  return found;
}

const ConnectionState* ConnectionRecords::find(std::uint16_t connectionId) const {
  // This lock ends on return, so the caller has to hold mutex() from before the call until it is
  // done with the pointer; the recursive mutex allows the second locking.
  std::lock_guard<std::recursive_mutex> lock(recordsMutex);
  const auto record = records.find(connectionId);
  return record == records.end() ? nullptr : record->second.get();
}

bool ConnectionRecords::update(std::uint16_t connectionId,
                               const std::function<void(ConnectionState&)>& change) {
  std::lock_guard<std::recursive_mutex> lock(recordsMutex);
  const auto record = records.find(connectionId);
  if (record == records.end()) return false;
  change(*record->second);
  return true;
}

bool ConnectionRecords::contains(std::uint16_t connectionId) const {
  std::lock_guard<std::recursive_mutex> lock(recordsMutex);
  return records.count(connectionId) != 0;
}

void ConnectionRecords::forEach(
    const std::function<void(std::uint16_t, const ConnectionState&)>& visitor) const {
  std::lock_guard<std::recursive_mutex> lock(recordsMutex);
  // The visitor may call back into this object on the same thread, but must not cause the visited
  // record to be dropped, as that would invalidate the iteration.
  for (const auto& [connectionId, record] : records) visitor(connectionId, *record);
}

wxString ConnectionRecords::addressAssignments() const {
  wxString result;
  forEach([&](std::uint16_t, const ConnectionState& record) {
    const wxString serial = record.connection ? record.connection->serverSerial : wxString();
    for (const DeviceEvent& device : record.devices) {
      // Devices with virtual ports 3 and 0 at addresses 17 and 18 of hub ABC give
      // "3=ABC.17,0=ABC.18," before the last comma is cut.
      result += wxString::Format("%u=%s.%u,", static_cast<std::uint32_t>(device.virtualPort),
                                 serial, device.address);
    }
  });
  if (result.EndsWith(",")) result.RemoveLast();
  return result;
}
