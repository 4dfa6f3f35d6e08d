/*
 * Maps (address, connection id) pairs to slot numbers and back by scanning one array under one
 * mutex. The all-zero pair marks a free slot, so releasing a connection resets its slots for later
 * pairs to take.
 */
#include "CompressedAddressTable.h"

#include <wx/log.h>

namespace {

bool isFree(const CompressedAddressSlot& slot) {
  return slot.address == 0 && slot.connectionId == 0;
}

}  // namespace

std::uint8_t CompressedAddressTable::compress(std::uint32_t address, std::uint16_t connectionId) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    std::uint32_t firstFree = 0;
    for (std::uint32_t index = kFirstSlot; index <= kLastSlot; ++index) {
      CompressedAddressSlot& slot = slots[index];
      if (slot.address == address && slot.connectionId == connectionId)
        return static_cast<std::uint8_t>(index);
      // The scan goes on past a free slot, since the pair may sit higher: with 4 released and the
      // pair in 9, the answer must be 9.
      if (firstFree == 0 && isFree(slot)) firstFree = index;
    }
    if (firstFree != 0) {
      slots[firstFree] = CompressedAddressSlot{address, connectionId};
      return static_cast<std::uint8_t>(firstFree);
    }
  }
  wxLogError("Internal error, out of addresses!");
  return 0;
}

CompressedAddressSlot CompressedAddressTable::lookup(std::uint32_t compressed) const {
  if (compressed < kFirstSlot || compressed > kLastSlot) return {};
  std::lock_guard<std::mutex> lock(mutex);
  return slots[compressed];
}

void CompressedAddressTable::releaseConnection(std::uint16_t connectionId) {
  std::lock_guard<std::mutex> lock(mutex);
  for (std::uint32_t index = kFirstSlot; index <= kLastSlot; ++index) {
    if (slots[index].connectionId == connectionId) slots[index] = CompressedAddressSlot{};
  }
}
