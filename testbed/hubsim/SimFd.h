#pragma once
// Sole owner of one file descriptor: it is closed exactly once, when its owner goes. Shared
// ownership of a connected socket (through a shared pointer) keeps the descriptor number
// from being reused while another thread still sends on it.
#include <unistd.h>

class SimFd {
 public:
  explicit SimFd(int descriptor = -1) : fd(descriptor) {}
  ~SimFd() {
    if (fd >= 0) ::close(fd);
  }
  SimFd(SimFd&& other) noexcept : fd(other.fd) { other.fd = -1; }
  SimFd(const SimFd&) = delete;
  SimFd& operator=(const SimFd&) = delete;
  SimFd& operator=(SimFd&&) = delete;

  int get() const { return fd; }
  bool valid() const { return fd >= 0; }

 private:
  int fd;
};
