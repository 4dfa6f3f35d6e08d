#include "ShellCommand.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/log.h>

#include <algorithm>
#include <cerrno>

#include "core/LocalEncoding.h"
#include "core/ReplacementCharacters.h"
#include "core/UniqueDescriptor.h"
#include "core/Utf8Text.h"

namespace {

// Without a process descriptor (an old kernel) the wait looks at the child this often.
constexpr int kChildCheckMs = 20;
// How long a shell killed at its deadline may take to end before it is left unreaped.
constexpr std::chrono::seconds kKilledChildGrace(5);

// The spawn settings of one child; released with the object.
class SpawnSettings {
 public:
  // outputDescriptor: becomes the child's standard output, with standard error discarded;
  // -1 shares the engine's streams. ownGroup: the child leads a process group of its own.
  SpawnSettings(int outputDescriptor, bool ownGroup) {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    if (outputDescriptor >= 0) {
      posix_spawn_file_actions_adddup2(&actions, outputDescriptor, STDOUT_FILENO);
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    // The user's programs and the system's tools: none of the engine's sockets or files is
    // theirs. After the dup2, which may read a descriptor above 2.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t signals;
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (ownGroup) {
      posix_spawnattr_setpgroup(&attributes, 0);
      flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attributes, flags);
  }
  ~SpawnSettings() {
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
};

// Starts "/bin/sh -c command"; 0 when no shell could be started.
pid_t spawnShell(const wxString& command, const SpawnSettings& settings) {
  // Encoded, such a character would leave an empty command line; replaced, it would run
  // a command nobody wrote.
  if (!isUnicodeText(command)) {
    wxLogWarning("%s", "The command \"" + withReplacementCharacters(command) +
                           "\" was not run: it holds a character that has no UTF-8 form");
    return 0;
  }
  std::string local = toLocalEncoding(command);
  std::string shell = "sh";
  std::string option = "-c";
  char* arguments[] = {shell.data(), option.data(), local.data(), nullptr};
  pid_t child = 0;
  if (posix_spawn(&child, "/bin/sh", &settings.actions, &settings.attributes, arguments, environ) !=
      0) {
    return 0;
  }
  return child;
}

// The child's wait status, waiting as long as it takes; -1 when it cannot be waited for.
int reap(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

// Whether the child has ended, leaving it unreaped: as a zombie it keeps its pid, and with
// it the id of the process group it leads, from being handed to another process.
bool hasEnded(pid_t child) {
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    // Nothing to wait for (the child is gone some other way) ends the wait as well.
    return errno != EINTR;
  }
  return info.si_pid == child;
}

// Waits until the child has ended or the time is up; whether it ended. childHandle: its
// process descriptor, or -1 to look at it every kChildCheckMs.
bool waitForEnd(pid_t child, int childHandle, std::chrono::steady_clock::time_point until) {
  while (!hasEnded(child)) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    int wait = static_cast<int>(left.count());
    pollfd watched = {childHandle, POLLIN, 0};
    if (childHandle < 0) wait = std::min(wait, kChildCheckMs);
    // A failed poll only costs a turn of the loop, which the time limit bounds.
    poll(&watched, childHandle < 0 ? 0 : 1, wait);
  }
  return true;
}

// Reads what the pipe holds now into `output`, keeping at most `limit` bytes; false at its
// end (every writer gone) or on an error.
bool drain(int pipe, std::string& output, std::size_t limit) {
  char chunk[65536];
  const ssize_t count = read(pipe, chunk, sizeof chunk);
  if (count < 0) return errno == EINTR || errno == EAGAIN;
  if (count == 0) return false;
  const std::size_t room = limit - std::min(limit, output.size());
  output.append(chunk, std::min(room, static_cast<std::size_t>(count)));
  return true;
}

}  // namespace

int ShellCommand::run() const {
  const SpawnSettings settings(-1, false);
  const pid_t child = spawnShell(command, settings);
  return child == 0 ? -1 : reap(child);
}

ShellCommand::Captured ShellCommand::capture(std::size_t outputLimit,
                                             std::chrono::steady_clock::time_point deadline) const {
  Captured result;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return result;
  const UniqueDescriptor output(ends[0]);
  pid_t child = 0;
  {
    // The engine's copy of the writing end goes at once, so that the pipe ends with the
    // last writer among the command's processes.
    const UniqueDescriptor writer(ends[1]);
    const SpawnSettings settings(writer.get(), true);
    child = spawnShell(command, settings);
  }
  if (child == 0) return result;
  // The library's declaration of pidfd_open lacks C linkage in C++; the system call has none.
  const UniqueDescriptor childHandle(static_cast<int>(syscall(SYS_pidfd_open, child, 0)));

  bool outputOpen = true;
  bool exited = false;
  for (;;) {
    if (!exited) exited = hasEnded(child);
    if (exited && !outputOpen) break;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      // The shell's children may outlive it and keep the pipe open: the whole group goes.
      // The shell is not reaped before this, so the group's id is still the command's.
      kill(-child, SIGKILL);
      result.timedOut = true;
      if (waitForEnd(child, childHandle.get(),
                     std::chrono::steady_clock::now() + kKilledChildGrace)) {
        reap(child);
      } else {
        wxLogMessage(
            "The shell %d of \"%s\" did not end within %lld s of being killed; it is left "
            "unreaped",
            static_cast<int>(child), command, static_cast<long long>(kKilledChildGrace.count()));
      }
      return result;
    }
    int wait = static_cast<int>(std::min<long long>(left.count(), 60000));
    pollfd watched[2];
    nfds_t count = 0;
    if (outputOpen) watched[count++] = {output.get(), POLLIN, 0};
    if (!exited) {
      if (childHandle.get() >= 0) {
        watched[count++] = {childHandle.get(), POLLIN, 0};
      } else {
        wait = std::min(wait, kChildCheckMs);
      }
    }
    // A failed poll only costs a turn of the loop, which the deadline bounds.
    poll(watched, count, wait);
    if (outputOpen && watched[0].revents != 0) {
      outputOpen = drain(output.get(), result.output, outputLimit);
    }
  }
  result.status = reap(child);
  return result;
}
