#include "BacklogTotals.h"

bool BacklogTotals::reserve(std::size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex);
  if (items >= kMaximumItems || waitingBytes + bytes > kMaximumBytes) return false;
  ++items;
  waitingBytes += bytes;
  return true;
}

void BacklogTotals::release(std::size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex);
  --items;
  waitingBytes -= bytes;
}

std::size_t BacklogTotals::waitingItems() {
  std::lock_guard<std::mutex> lock(mutex);
  return items;
}
