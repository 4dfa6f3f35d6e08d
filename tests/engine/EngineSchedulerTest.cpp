// The engine's queue of delayed actions on its own thread: due actions run without anyone
// calling in, one action waits per item, and nothing runs once it has stopped.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "engine/EngineScheduler.h"

namespace {

using namespace std::chrono_literals;

// Counts runs and lets the test wait for them, bounded.
class RunCounter {
 public:
  std::function<void()> action() {
    return [this] {
      std::lock_guard<std::mutex> lock(mutex);
      ++runs;
      changed.notify_all();
    };
  }
  bool waitFor(int count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return runs >= count; });
  }
  int count() {
    std::lock_guard<std::mutex> lock(mutex);
    return runs;
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  int runs = 0;
};

}  // namespace

TEST(EngineScheduler, DueActionsRunOnTheQueuesOwnThreadOncePerItem) {
  RunCounter counter;
  EngineScheduler scheduler;
  EXPECT_TRUE(scheduler.schedule({63, 11, 1}, 0s, counter.action()));
  EXPECT_TRUE(counter.waitFor(1));
  // Another item, and the same item again once its action has run.
  EXPECT_TRUE(scheduler.schedule({65, 11, 1}, 0s, counter.action()));
  EXPECT_TRUE(scheduler.schedule({63, 11, 1}, 0s, counter.action()));
  EXPECT_TRUE(counter.waitFor(3));
}

TEST(EngineScheduler, AMovedClockIsSeenWithoutACallAndAWaitingItemIsNotDoubled) {
  std::atomic<long long> seconds{0};
  RunCounter counter;
  EngineScheduler scheduler(
      [&] { return std::chrono::steady_clock::time_point(std::chrono::seconds(seconds.load())); });
  EXPECT_TRUE(scheduler.schedule({63, 11, 1}, 30s, counter.action()));
  EXPECT_FALSE(scheduler.schedule({63, 11, 1}, 1s, counter.action()));
  EXPECT_EQ(scheduler.waitingCount(), 1u);
  seconds = 29;
  scheduler.runDue();
  EXPECT_EQ(counter.count(), 0);
  seconds = 30;
  EXPECT_TRUE(counter.waitFor(1));
  EXPECT_EQ(scheduler.waitingCount(), 0u);
}

TEST(EngineScheduler, NothingRunsOrWaitsAfterStop) {
  RunCounter counter;
  EngineScheduler scheduler;
  EXPECT_TRUE(scheduler.schedule({63, 11, 1}, 3600s, counter.action()));
  scheduler.stop();
  EXPECT_EQ(scheduler.waitingCount(), 0u);
  EXPECT_FALSE(scheduler.schedule({65, 1, 1}, 0s, counter.action()));
  scheduler.runDue();
  EXPECT_EQ(counter.count(), 0);
}
