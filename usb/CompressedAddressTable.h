#pragma once
// One-byte names for (connection id, hub device address) pairs: the device id under which
// the kernel knows an attached device. Slots 4 to 254 are handed out, the lowest free one to
// each new pair; a slot stays with its pair until that pair's connection closes, so a device
// used again on the same connection gets the same name. Any thread; no other lock is taken
// while the table's own is held.
#include <array>
#include <cstdint>
#include <mutex>

struct CompressedAddressSlot {
  std::uint32_t address = 0;
  std::uint16_t connectionId = 0;
};

class CompressedAddressTable {
 public:
  static constexpr std::uint32_t kFirstSlot = 4;
  static constexpr std::uint32_t kLastSlot = 254;

  // The pair's slot, taken on first use; 0 (logged) when every slot is taken.
  std::uint8_t compress(std::uint32_t address, std::uint16_t connectionId);
  // The pair in that slot; (0, 0) for a free slot or a value outside 4 to 254.
  CompressedAddressSlot lookup(std::uint32_t compressed) const;
  // Frees every slot of the connection.
  void releaseConnection(std::uint16_t connectionId);

 private:
  mutable std::mutex mutex;
  std::array<CompressedAddressSlot, kLastSlot + 1> slots{};
};
