/*
 * Keeps delayed actions in a map by item and runs them on one thread. schedule adds an entry and
 * wakes the thread, which sleeps until the earliest due time and then calls runDue. One mutex
 * guards the map and the stopped flag; runDue takes runMutex before it.
 */
#include "EngineScheduler.h"

#include <algorithm>
#include <vector>

namespace {
// The longest the thread sleeps before it looks at the clock again; an injected clock that
// jumps is seen within this time even when nobody calls runDue.
constexpr std::chrono::seconds kLongestSleep{1};
}  // namespace

// The thread is the last member declared, so the map, locks and flag it uses exist before it
// starts.
EngineScheduler::EngineScheduler(Clock schedulerClock)
    : clock(std::move(schedulerClock)), thread([this] { threadRoutine(); }) {}

EngineScheduler::~EngineScheduler() { stop(); }

bool EngineScheduler::schedule(const Item& item, std::chrono::seconds delay,
                               std::function<void()> action) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (stopped) return false;
    const auto due = clock() + std::max(delay, std::chrono::seconds(0));
    if (!waiting.emplace(item, Entry{due, std::move(action)}).second) return false;
  }
  wake.notify_one();
  return true;
}

void EngineScheduler::runDue() {
  std::lock_guard<std::mutex> running(runMutex);
  std::vector<std::function<void()>> due;
  {
    std::lock_guard<std::mutex> lock(mutex);
    const auto now = clock();
    for (auto entry = waiting.begin(); entry != waiting.end();) {
      if (entry->second.due > now) {
        ++entry;
        continue;
      }
      // Moved out under the lock and run after it, in item order rather than by due time.
      due.push_back(std::move(entry->second.action));
      entry = waiting.erase(entry);
    }
  }
  for (const auto& action : due) action();
}

void EngineScheduler::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopped = true;
    waiting.clear();
  }
  wake.notify_one();
  // A thread cannot join itself, so a stop called from an action skips the join.
  if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
}

std::size_t EngineScheduler::waitingCount() const {
  std::lock_guard<std::mutex> lock(mutex);
  return waiting.size();
}

void EngineScheduler::threadRoutine() {
  std::unique_lock<std::mutex> lock(mutex);
  while (!stopped) {
    auto sleep = std::chrono::steady_clock::duration(kLongestSleep);
    if (!waiting.empty()) {
      const auto next = std::min_element(waiting.begin(), waiting.end(), [](auto& a, auto& b) {
        return a.second.due < b.second.due;
      });
      // A 3 s delay is slept in steps of at most 1 s; an overdue entry gives zero or less and
      // skips the wait.
      sleep = std::min(sleep, next->second.due - clock());
    }
    if (sleep > std::chrono::steady_clock::duration::zero()) {
      wake.wait_for(lock, sleep);
      continue;
    }
    // runDue locks this mutex itself, and it is not recursive.
    lock.unlock();
    runDue();
    lock.lock();
  }
}
