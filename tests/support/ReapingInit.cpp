// reaping_init <report file> <command...>
// The first process of a test's PID namespace: runs the command and reaps every process of
// the namespace, writing one line per reaped process to the report file ("<pid> exited
// <status>" or "<pid> killed <signal>"), so that a test can check how a daemon, which is no
// child of its own, ended. The command finds the file's path in RMXU_REAPED. When the command
// ends, whatever still runs is killed and reaped too; the exit status is the command's
// (128 + the signal when a signal ended it).
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

int statusOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  return 128 + WTERMSIG(waitStatus);
}

void record(std::FILE* report, pid_t pid, int waitStatus) {
  if (WIFEXITED(waitStatus)) {
    std::fprintf(report, "%d exited %d\n", static_cast<int>(pid), WEXITSTATUS(waitStatus));
  } else {
    std::fprintf(report, "%d killed %d\n", static_cast<int>(pid), WTERMSIG(waitStatus));
  }
  std::fflush(report);
}

// Reaps one process; false once no child is left.
bool reapOne(std::FILE* report, pid_t& pid, int& waitStatus) {
  for (;;) {
    pid = ::waitpid(-1, &waitStatus, 0);
    if (pid > 0) {
      record(report, pid, waitStatus);
      return true;
    }
    if (errno != EINTR) return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <report file> <command...>\n", argv[0]);
    return 2;
  }
  std::FILE* report = std::fopen(argv[1], "ae");
  if (!report) {
    std::perror(argv[1]);
    return 2;
  }
  ::setenv("RMXU_REAPED", argv[1], 1);
  const pid_t command = ::fork();
  if (command < 0) {
    std::perror("fork");
    return 2;
  }
  if (command == 0) {
    ::execvp(argv[2], argv + 2);
    std::perror(argv[2]);
    std::_Exit(127);
  }
  pid_t pid = 0;
  int waitStatus = 0;
  int commandStatus = 2;
  while (reapOne(report, pid, waitStatus)) {
    if (pid != command) continue;
    commandStatus = statusOf(waitStatus);
    // Leftovers would die with this process anyway; killing them first lets them be counted.
    ::kill(-1, SIGKILL);
  }
  return commandStatus;
}
