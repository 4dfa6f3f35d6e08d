/*
 * Gives this process its own copy of a descriptor held by another one, and checks what kind of
 * socket it is. The thread id is first mapped to its process, since pidfd_open called without
 * flags wants a process; the pidfd then serves to duplicate the descriptor. Failures are reported
 * by the return value together with a text in error.
 */
#include "testbed/vhcisim/VhciSocketFetch.h"

#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "testbed/hubsim/SimFd.h"

namespace {

// Reads errno, so call it before anything else can change it.
std::string why(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

pid_t processOfThread(pid_t tid) {
  std::ifstream status("/proc/" + std::to_string(tid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // The number starts after the five characters of the label, and stol skips the tab:
    // "Tgid:\t1234" gives 1234.
    if (line.rfind("Tgid:", 0) == 0) return static_cast<pid_t>(std::stol(line.substr(5)));
  }
  return 0;
}

int fetchDescriptor(pid_t tid, int fd, std::string& error) {
  const pid_t process = processOfThread(tid);
  if (process <= 0) {
    error = "cannot find the process of writer thread " + std::to_string(tid);
    return -1;
  }
  const SimFd pidfd(static_cast<int>(syscall(SYS_pidfd_open, process, 0)));
  if (!pidfd.valid()) {
    error = why("pidfd_open");
    return -1;
  }
  const int copy = static_cast<int>(syscall(SYS_pidfd_getfd, pidfd.get(), fd, 0));
  // On success the caller owns the copy and has to close it.
  if (copy < 0) error = why("pidfd_getfd");
  return copy;
}

bool isConnectedUnixStream(int fd, std::string& error) {
  int domain = 0;
  int type = 0;
  socklen_t length = sizeof domain;
  if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0) {
    error = why("not a socket");
    return false;
  }
  length = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || domain != AF_UNIX ||
      type != SOCK_STREAM) {
    error = "not an AF_UNIX stream socket";
    return false;
  }
  sockaddr_storage peer{};
  length = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
    error = why("socket not connected");
    return false;
  }
  return true;
}
