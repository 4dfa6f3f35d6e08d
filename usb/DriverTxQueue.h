#pragma once
// The client driver's queue of hub messages for the local USB side: many producers (the
// connections' threads and the main thread), exactly one consumer (the platform driver's
// transmit thread). Records still queued when the queue goes are freed with it, so nothing
// put after the consumer ended leaks.
#include <condition_variable>
#include <deque>
#include <mutex>

#include "DriverTxRecord.h"

class DriverTxQueue {
 public:
  // Any thread; never blocks for long, never fails.
  void put(DriverTxRecord record);
  // The consumer only: waits while the queue is empty, then gives the oldest record. The
  // wait ends only with a record; the consumer's stop puts the end record.
  DriverTxRecord blockingTake();

 private:
  std::mutex mutex;
  std::condition_variable nonEmpty;
  std::deque<DriverTxRecord> records;
};
