#pragma once
#include <chrono>
#include <string>
#include <vector>

// A program that a step of the start runs and waits for (the kernel's module loader), in a
// process group of its own, with its output discarded and the signals this process ignores
// back at their defaults. The wait ends at `limit`, and at once when an exit signal has come
// (ProgramStart): the whole group is then killed, the program's own children with it, and a
// program still there shortly after (stuck in the kernel, where not even SIGKILL ends it) is
// not waited for any longer. Each of those ends is logged. The end is polled for in short
// steps rather than waited for on a process descriptor, which a kernel before 5.3 or a
// sandbox's system-call filter may refuse: the bound holds everywhere. Main thread.
struct BoundedChildRun {
  enum class End {
    Exited,      // it ended by itself: `status` is its wait status
    NotStarted,  // it could not be started: `status` is the error number
    TimedOut,    // killed at the limit
    GivenUp,     // killed on an exit signal
  };
  End end = End::NotStarted;
  int status = 0;
  // False when a killed program had not gone after the grace given to it.
  bool gone = false;

  // command: the program's path, then its arguments (the first of them its name).
  static BoundedChildRun run(const std::string& path, const std::vector<std::string>& command,
                             std::chrono::milliseconds limit);
};
