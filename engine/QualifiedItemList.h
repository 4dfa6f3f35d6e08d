#pragma once
// A list of devices (address) or groups (number), each on one connection, in arrival order
// with duplicates kept: the binds the hub deferred and the groups it took away. Plain
// copies, never references into the hub model. Main thread only.
#include <cstdint>
#include <utility>
#include <vector>

class QualifiedItemList {
 public:
  using Entry = std::pair<std::uint32_t, std::uint16_t>;  // address or group, connection id

  void append(std::uint32_t number, std::uint16_t connectionId) {
    entries.emplace_back(number, connectionId);
  }
  // Removes the first matching entry; false when there is none.
  bool takeFirst(std::uint32_t number, std::uint16_t connectionId);
  // Removes every entry of a connection that is gone.
  void purgeConnection(std::uint16_t connectionId);
  const std::vector<Entry>& items() const { return entries; }

 private:
  std::vector<Entry> entries;
};
