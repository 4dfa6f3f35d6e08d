#pragma once
// Child programs of an end-to-end test: run to their end with their output, waited for, and
// found once a daemon's starter has handed them over. Every wait ends within its limit; the
// test's main thread.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace e2e {

constexpr std::chrono::seconds kChildLimit{30};

// True once `reached` holds, polling; false when the limit passed first.
bool waitUntil(const std::function<bool()>& reached,
               std::chrono::steady_clock::duration limit = kChildLimit);

// The child's exit status once it ended, killing it after the limit; -1 when it had to be
// killed or a signal ended it.
int reap(pid_t pid, std::chrono::steady_clock::duration limit = kChildLimit);

struct ProgramRun {
  int status = -1;
  std::string output;  // standard output and error together
};

// Runs the program (a path, then its arguments) to its end within kChildLimit, in this
// process's environment.
ProgramRun runProgram(const std::vector<std::string>& arguments);

// The children of this process, of every thread: for a subreaper, the daemons handed over.
std::vector<pid_t> children();

// The whole file, or empty when it cannot be read.
std::string readFile(const std::string& path);

}  // namespace e2e
