#include "BoundedChildRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/log.h>

#include <algorithm>
#include <cerrno>

#include "ProgramStart.h"

namespace {

using Clock = std::chrono::steady_clock;

// How often the end is looked for: a loader's few hundred milliseconds stay about as short.
constexpr std::chrono::milliseconds kStep{20};
// What a killed program is given to go before it is left behind.
constexpr std::chrono::seconds kKilledGrace{2};

// Waits up to `step`; true once an exit signal has come.
bool givenUpWithin(std::chrono::milliseconds step) {
  pollfd entry{ProgramStart::giveUpDescriptor(), POLLIN, 0};
  // poll leaves a negative descriptor out, and then only waits.
  return poll(&entry, 1, static_cast<int>(step.count())) > 0;
}

bool reaped(pid_t child, int& status) {
  pid_t got;
  while ((got = waitpid(child, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  // Not ours to wait for any more (reaped elsewhere): it is gone all the same.
  return got == child || got < 0;
}

// The path, then the arguments after the program's name.
wxString commandText(const std::string& path, const std::vector<std::string>& command) {
  wxString text = wxString::FromUTF8(path);
  for (std::size_t index = 1; index < command.size(); ++index) {
    text += ' ' + wxString::FromUTF8(command[index]);
  }
  return text;
}

}  // namespace

int runBoundedChild(const std::string& path, const std::vector<std::string>& command,
                    std::chrono::milliseconds limit) {
  if (givenUpWithin(std::chrono::milliseconds(0))) return -1;
  std::vector<char*> arguments;
  for (const std::string& word : command) arguments.push_back(const_cast<char*>(word.c_str()));
  arguments.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In a group of its own, a program that read a terminal would be stopped until its bound.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t child = 0;
  const int spawned =
      posix_spawn(&child, path.c_str(), &actions, &attributes, arguments.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return spawned;
  int status = 0;
  const Clock::time_point deadline = Clock::now() + limit;
  bool givenUp = false;
  for (;;) {
    if (reaped(child, status)) return status;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    if (givenUpWithin(std::min(left, kStep))) {
      givenUp = true;
      break;
    }
  }
  const wxString shown = commandText(path, command);
  wxLogError("%s did not end %s; ended it", shown, givenUp ? "before the exit signal" : "in time");
  // The group: a program's own children (a loader's install commands) go with it.
  kill(-child, SIGKILL);
  const Clock::time_point graceEnd = Clock::now() + kKilledGrace;
  for (;;) {
    if (reaped(child, status)) return status;
    if (Clock::now() >= graceEnd) break;
    poll(nullptr, 0, static_cast<int>(kStep.count()));
  }
  wxLogError("%s did not go once killed (stuck in the kernel); no longer waited for", shown);
  return -1;
}
