/*
 * Passes records to the consumer in arrival order; the wait tests the deque under the lock, so an
 * earlier put is never missed.
 */
#include "DriverTxQueue.h"

#include <utility>

void DriverTxQueue::put(DriverTxRecord record) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    records.push_back(std::move(record));
  }
  nonEmpty.notify_one();
}

DriverTxRecord DriverTxQueue::blockingTake() {
  std::unique_lock<std::mutex> lock(mutex);
  nonEmpty.wait(lock, [this] { return !records.empty(); });
  DriverTxRecord record = std::move(records.front());
  records.pop_front();
  return record;
}
