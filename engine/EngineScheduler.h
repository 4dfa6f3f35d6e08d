#pragma once
// The engine's one queue of delayed actions (automatic uses, their retries, the 3-second
// reuse of a group taken away). An action only posts an event: it runs on the queue's own
// thread and the main thread handles what it posts, so the main thread never sleeps and
// no detached thread outlives the engine.
//
// One action waits per item: scheduling an item that already waits keeps the earlier one,
// so a flood of hub reports cannot pile up timers.
//
// Threads: any thread may schedule; the actions run on the queue's thread, never while
// its lock is held. After stop nothing runs and nothing can be scheduled.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>

class EngineScheduler {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // What waits: the event the action posts and the device address or group number and the
  // connection it names.
  struct Item {
    int eventId = 0;
    std::uint32_t number = 0;
    std::uint16_t connectionId = 0;
    bool operator<(const Item& other) const {
      return std::tie(eventId, number, connectionId) <
             std::tie(other.eventId, other.number, other.connectionId);
    }
  };

  // The clock is the steady clock unless a test moves its own (then it calls runDue).
  explicit EngineScheduler(Clock clock = &std::chrono::steady_clock::now);
  ~EngineScheduler();
  EngineScheduler(const EngineScheduler&) = delete;
  EngineScheduler& operator=(const EngineScheduler&) = delete;

  // False when the item already waits or the queue has stopped.
  bool schedule(const Item& item, std::chrono::seconds delay, std::function<void()> action);
  // Runs every action whose time has come by the clock; when it returns, each of them has
  // run, also one the queue's thread had already taken. The queue's thread calls it when it
  // wakes; a test calls it after moving its clock.
  void runDue();
  // Drops what waits and ends the thread.
  void stop();
  std::size_t waitingCount() const;

 private:
  struct Entry {
    std::chrono::steady_clock::time_point due;
    std::function<void()> action;
  };
  void threadRoutine();

  Clock clock;
  mutable std::mutex mutex;
  // Held through a whole runDue, actions included (they only post, never schedule).
  std::mutex runMutex;
  std::condition_variable wake;
  std::map<Item, Entry> waiting;
  bool stopped = false;
  std::thread thread;
};
