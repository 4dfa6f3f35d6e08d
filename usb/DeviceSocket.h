#pragma once
// One attached device's usbip stream, as the relay holds it: shared by the usbip listener and
// by every request of the device still waiting for its hub, and closed when the last of them
// lets go. A late reply can so never reach a descriptor that was closed and
// given to something else. Each socket has its own write lock, so that one device's replies
// never wait for another's and the parts of one reply are never split by another's.
#include <sys/uio.h>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <vector>

class DeviceSocket {
 public:
  // A kernel that takes no reply bytes for this long has stopped reading the device.
  static constexpr std::chrono::milliseconds kWriteLimit{10000};

  // keepOpen: never close the descriptor (a debugging aid that leaks it). writeLimit: how
  // long one write may wait for the reader to take bytes.
  DeviceSocket(int descriptor, bool keepOpen, std::chrono::milliseconds writeLimit = kWriteLimit);
  ~DeviceSocket();
  DeviceSocket(const DeviceSocket&) = delete;
  DeviceSocket& operator=(const DeviceSocket&) = delete;

  int descriptor() const { return fd; }

  // How far a write got: every byte, or `written` bytes before a write failed with `error`.
  struct WriteOutcome {
    std::size_t written = 0;
    int error = 0;
  };
  // Writes the parts one after another, whole, under this socket's write lock. A closed peer
  // gives EPIPE, never a signal. A reader that takes nothing within the write limit gives
  // ETIMEDOUT and ends the stream, since a reply cut short leaves it unreadable.
  WriteOutcome write(std::vector<iovec> parts);
  // Ends the stream both ways; the descriptor stays valid until the last holder lets go.
  void shutdown();

 private:
  const int fd;
  const bool keepOpen;
  std::mutex writeMutex;
};
