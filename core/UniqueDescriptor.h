#pragma once
#include <unistd.h>

// Owns one file descriptor and closes it when it goes; -1 owns nothing.
class UniqueDescriptor {
 public:
  explicit UniqueDescriptor(int descriptor) : fd(descriptor) {}
  ~UniqueDescriptor() {
    if (fd >= 0) ::close(fd);
  }
  UniqueDescriptor(const UniqueDescriptor&) = delete;
  UniqueDescriptor& operator=(const UniqueDescriptor&) = delete;
  int get() const { return fd; }
  // Closes what it owned and owns the descriptor given instead.
  void reset(int descriptor) {
    if (fd >= 0) ::close(fd);
    fd = descriptor;
  }
  // Gives up the descriptor without closing it.
  int release() {
    const int owned = fd;
    fd = -1;
    return owned;
  }

 private:
  int fd;
};
