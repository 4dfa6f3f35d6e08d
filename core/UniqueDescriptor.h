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

 private:
  int fd;
};
