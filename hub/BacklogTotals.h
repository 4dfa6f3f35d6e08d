#pragma once
// What of all hubs' messages waits for the main thread at once (HubBacklog): each hub has
// its own bound, and this one keeps many hubs together within a bound as well, so that the
// main thread is never further behind than one flood allows. Each hub's reserved share
// (HubBacklog::kReservedItems) counts here but is never refused, so that other hubs' floods
// cannot take it: the count passes the bounds by at most the hubs' shares together.
//
// Any thread; its lock is taken under a hub backlog's and nothing is called under it.
#include <cstddef>
#include <mutex>

#include "WaitingCount.h"

class BacklogTotals {
 public:
  static constexpr std::size_t kMaximumItems = 4000;
  static constexpr std::size_t kMaximumBytes = 64 * 1024 * 1024;

  // Counts one more waiting item of `bytes` when it stays within the bounds.
  bool reserve(std::size_t bytes);
  // Counts one more waiting item of `bytes` that lies within its hub's reserved share.
  void reserveShared(std::size_t bytes);
  void release(std::size_t bytes);
  std::size_t waitingItems();

 private:
  std::mutex mutex;
  WaitingCount all{kMaximumItems, kMaximumBytes};
};
