/*
 * Starts programs, gathers their output through a pipe and collects their exit status, polling
 * against a steady clock so that changes to the system time do not matter. waitUntil carries the
 * waiting: reap polls waitpid through it, and runProgram calls reap once the output has ended or
 * its time is up.
 */
#include "tests/support/ChildProcesses.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;
// The tries come further apart after the first half second: a try may start an instrumented
// program, and a long wait that tried every 20 ms would take the cores from the programs it
// waits for.
constexpr std::chrono::milliseconds kQuickPause{20};
constexpr std::chrono::milliseconds kLaterPause{200};
// 25 tries of 20 ms make the first 500 ms.
constexpr int kQuickTries = 25;

}  // namespace

bool waitUntil(const std::function<bool()>& reached, Clock::duration limit) {
  const auto deadline = Clock::now() + limit;
  // The condition is tested before the deadline, so one that already holds succeeds even with a
  // limit of zero.
  for (int tries = 1; !reached(); ++tries) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(tries <= kQuickTries ? kQuickPause : kLaterPause);
  }
  return true;
}

int reap(pid_t pid, Clock::duration limit) {
  int status = 0;
  const bool ended = waitUntil([&] { return waitpid(pid, &status, WNOHANG) != 0; }, limit);
  if (!ended) {
    kill(pid, SIGKILL);
    // SIGKILL cannot be caught, so this blocking wait is short; it keeps the killed child from
    // staying a zombie.
    waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ProgramRun runProgram(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  int output[2];
  // Close-on-exec keeps the pipe's own descriptors out of the program; the copies made by dup2
  // stay open as its output and error.
  if (pipe2(output, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While this process held the write end, read would never report the end of the output.
  close(output[1]);
  ProgramRun run;
  if (spawned == 0) {
    // A daemon's starter hands its descriptors to no one, so the pipe ends with the program.
    const auto deadline = Clock::now() + kChildLimit;
    char chunk[4096];
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      pollfd ready{output[0], POLLIN, 0};
      if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
      const ssize_t got = read(output[0], chunk, sizeof chunk);
      if (got <= 0) break;
      run.output.append(chunk, static_cast<std::size_t>(got));
    }
    run.status = reap(pid);
  }
  close(output[0]);
  return run;
}

std::vector<pid_t> children() {
  std::vector<pid_t> found;
  // The kernel lists children under the thread that created them, so every thread's list is read.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream list(task.path() / "children");
    pid_t pid = 0;
    while (list >> pid) found.push_back(pid);
  }
  return found;
}

std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace e2e
