// A device's usbip stream as the relay writes it: whole replies, and a bounded wait for a
// kernel that stops reading.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <vector>

#include "usb/DeviceSocket.h"

namespace {

using std::chrono::milliseconds;

struct SocketPair {
  SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0); }
  ~SocketPair() { ::close(ends[1]); }
  int ends[2] = {-1, -1};
};

// Reads until the stream ends; the byte count, or -1 when a read fails or takes too long.
long long drain(int descriptor) {
  const timeval limit{5, 0};
  setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  long long total = 0;
  std::vector<std::uint8_t> chunk(1 << 16);
  for (;;) {
    const ssize_t got = ::read(descriptor, chunk.data(), chunk.size());
    if (got == 0) return total;
    if (got < 0) return -1;
    total += got;
  }
}

}  // namespace

TEST(DeviceSocket, WritesEveryPartWhole) {
  SocketPair pair;
  DeviceSocket socket(pair.ends[0], false);
  std::vector<std::uint8_t> header(48, 1);
  std::vector<std::uint8_t> data(100000, 2);
  const DeviceSocket::WriteOutcome outcome =
      socket.write({{header.data(), header.size()}, {nullptr, 0}, {data.data(), data.size()}});
  EXPECT_EQ(outcome.error, 0);
  EXPECT_EQ(outcome.written, header.size() + data.size());
  socket.shutdown();
  EXPECT_EQ(drain(pair.ends[1]), static_cast<long long>(header.size() + data.size()));
}

TEST(DeviceSocket, AReaderThatTakesNothingEndsTheStreamAfterTheLimit) {
  SocketPair pair;
  DeviceSocket socket(pair.ends[0], false, milliseconds(200));
  std::vector<std::uint8_t> reply(8 << 20, 3);
  const auto started = std::chrono::steady_clock::now();
  const DeviceSocket::WriteOutcome outcome = socket.write({{reply.data(), reply.size()}});
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(outcome.error, ETIMEDOUT);
  EXPECT_LT(outcome.written, reply.size());
  // What was written is still there to read, then the stream ends instead of going on with
  // a reply cut short.
  EXPECT_EQ(drain(pair.ends[1]), static_cast<long long>(outcome.written));
  std::uint8_t more = 4;
  EXPECT_EQ(socket.write({{&more, 1}}).error, EPIPE);
}
