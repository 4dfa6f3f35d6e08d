#pragma once
// A rival for a directory that the code under test creates: while alive, a thread keeps
// taking away the empty directory as soon as it appears, putting a symbolic link to the
// target in its place for a moment and removing the link again, as a user racing a
// program run as root through sudo would.
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>

class LinkSwapper {
 public:
  LinkSwapper(std::string path, std::string target)
      : place(std::move(path)), destination(std::move(target)), worker([this] { run(); }) {}
  ~LinkSwapper() {
    stop = true;
    worker.join();
  }
  LinkSwapper(const LinkSwapper&) = delete;
  LinkSwapper& operator=(const LinkSwapper&) = delete;

  // How often the link stood in the place: a test that saw none proved nothing.
  int linksPlaced() const { return placed; }

 private:
  void run() {
    while (!stop) {
      // Polling the removal keeps the gap after the directory appears as short as can be.
      if (rmdir(place.c_str()) != 0 || symlink(destination.c_str(), place.c_str()) != 0) continue;
      ++placed;
      std::this_thread::yield();
      unlink(place.c_str());
    }
  }

  const std::string place;
  const std::string destination;
  std::atomic<bool> stop{false};
  std::atomic<int> placed{0};
  std::thread worker;  // last, so that the thread starts with everything above in place
};
