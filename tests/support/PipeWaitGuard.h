#pragma once
// Keeps a test from hanging on code that must not wait on a named pipe: while the guard
// lives, a thread of its own waits out the limit and then opens the pipe from the other side
// over and over (as reader and writer at once, which ends a wait in open() either way and
// then gives a reading call its end of file), until the guard goes. The test then fails on
// hadToFree() instead of never ending.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

class PipeWaitGuard {
 public:
  explicit PipeWaitGuard(std::string pipePath,
                         std::chrono::seconds limit = std::chrono::seconds(30))
      : pipe(std::move(pipePath)), worker([this, limit] { run(limit); }) {
    // Code freed as a writer may write after the last reader has gone.
    std::signal(SIGPIPE, SIG_IGN);
  }
  ~PipeWaitGuard() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopped = true;
    }
    wake.notify_all();
    worker.join();
  }
  PipeWaitGuard(const PipeWaitGuard&) = delete;
  PipeWaitGuard& operator=(const PipeWaitGuard&) = delete;

  // True once the limit passed while the guard lived: the code under test waited.
  bool hadToFree() const {
    std::lock_guard<std::mutex> lock(mutex);
    return freeing;
  }

 private:
  void run(std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lock(mutex);
    if (wake.wait_for(lock, limit, [this] { return stopped; })) return;
    freeing = true;
    while (!wake.wait_for(lock, std::chrono::milliseconds(10), [this] { return stopped; })) {
      const int other = open(pipe.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      if (other >= 0) close(other);
    }
  }

  const std::string pipe;
  mutable std::mutex mutex;
  std::condition_variable wake;
  bool stopped = false;
  bool freeing = false;
  std::thread worker;
};

// Runs the call under a guard; true when it finished within the limit by itself.
template <typename Call>
bool finishesWithoutWaitingOnPipe(const std::string& pipe, Call call) {
  const PipeWaitGuard guard(pipe);
  call();
  return !guard.hadToFree();
}

inline bool makePipe(const std::string& path) { return mkfifo(path.c_str(), 0600) == 0; }
