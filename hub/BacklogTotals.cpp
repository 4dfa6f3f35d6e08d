/*
 * Guards one shared count with a mutex; reserve can be refused, reserveShared cannot, and each
 * counted item needs a release of the same size.
 */
#include "BacklogTotals.h"

bool BacklogTotals::reserve(std::size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex);
  return all.add(bytes);
}

void BacklogTotals::reserveShared(std::size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex);
  all.addPastBound(bytes);
}

void BacklogTotals::release(std::size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex);
  all.remove(bytes);
}

std::size_t BacklogTotals::waitingItems() {
  std::lock_guard<std::mutex> lock(mutex);
  return all.items();
}
