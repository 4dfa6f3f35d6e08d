#pragma once

#include <chrono>

// Limits the log lines of one repeated event to one per interval. One thread.
class ThrottledCount {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ThrottledCount(Clock::duration logInterval) : interval(logInterval) {}

  // True when a line is due; `suppressed` then holds how many went unlogged before it.
  bool due(unsigned long& suppressed) {
    const Clock::time_point now = Clock::now();
    if (logged && now - last < interval) {
      ++skipped;
      return false;
    }
    logged = true;
    last = now;
    suppressed = skipped;
    skipped = 0;
    return true;
  }

 private:
  Clock::duration interval;
  bool logged = false;
  Clock::time_point last;
  unsigned long skipped = 0;
};
