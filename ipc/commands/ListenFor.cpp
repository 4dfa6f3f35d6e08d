/*
 * Either flag ends the wait, and neither is ever reset.
 */
#include "ListenFor.h"

void ListenFor::complete() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  changed.notify_all();
}

void ListenFor::cancel() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    cancelled = true;
  }
  changed.notify_all();
}

bool ListenFor::awaitCompletion(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex);
  changed.wait_for(lock, limit, [this] { return done || cancelled; });
  // A completion wins even if a cancel came too.
  return done;
}
