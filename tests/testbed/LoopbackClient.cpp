/*
 * Drives one IPv4 TCP socket for the tests. The reading calls go through waitReadable with a
 * deadline fixed once at their start, so data that trickles in shares one bound instead of
 * renewing it. The descriptor belongs to the object and is closed once.
 */
#include "LoopbackClient.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "TestFrames.h"

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

LoopbackClient::LoopbackClient(std::uint16_t port)
    : fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected =
      fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  EXPECT_TRUE(connected) << "cannot connect to 127.0.0.1:" << port;
}

LoopbackClient::~LoopbackClient() { closeSocket(); }

bool LoopbackClient::sendAll(const Bytes& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
    // would end the test process.
    const ssize_t count = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (count <= 0) return false;
    sent += static_cast<std::size_t>(count);
  }
  return true;
}

LoopbackClient::Bytes LoopbackClient::read(std::size_t count) {
  Bytes bytes(count);
  std::size_t done = 0;
  const auto deadline = Clock::now() + kPatience;
  while (done < count && waitReadable(deadline)) {
    const ssize_t got = recv(fd, bytes.data() + done, count - done, 0);
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  bytes.resize(done);
  return bytes;
}

LoopbackClient::Bytes LoopbackClient::readFrame() {
  Bytes header = read(8);
  if (header.size() < 8) return header;
  const std::uint32_t compressedSize = testframes::le32(header, 0);
  const std::uint32_t bodySize = compressedSize != 0 ? compressedSize : testframes::le32(header, 4);
  return testframes::joined(header, read(bodySize));
}

bool LoopbackClient::quietFor(std::chrono::milliseconds limit) {
  return !waitReadable(Clock::now() + limit);
}

LoopbackClient::End LoopbackClient::waitForEnd() {
  const auto deadline = Clock::now() + kPatience;
  std::uint8_t buffer[4096];
  while (waitReadable(deadline)) {
    const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got == 0) return End::Orderly;
    // A reset is told apart by errno, read at once before another call can change it.
    if (got < 0) return errno == ECONNRESET ? End::Reset : End::OtherFailure;
  }
  return End::NotWithinBound;
}

bool LoopbackClient::sendUntilBlocked(const Bytes& frame, std::size_t bound) {
  std::size_t sent = 0;
  while (sent < bound) {
    // Resumes where a partial send stopped: with a frame of 10 bytes and 25 sent, it goes on at
    // byte 5, so the stream stays a sequence of whole frames.
    const std::size_t offset = sent % frame.size();
    const ssize_t count =
        send(fd, frame.data() + offset, frame.size() - offset, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (count < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    sent += static_cast<std::size_t>(count);
  }
  return false;
}

void LoopbackClient::endSending() { shutdown(fd, SHUT_WR); }

void LoopbackClient::closeSocket() {
  if (fd >= 0) close(fd);
  // Makes a second call, such as the destructor's after an explicit close, do nothing.
  fd = -1;
}

bool LoopbackClient::waitReadable(Clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Less than a millisecond left truncates to zero and counts as over.
    if (left.count() <= 0) return false;
    pollfd ready{fd, POLLIN, 0};
    // Also positive when the peer has closed or reset, so quietFor is false then and recv reports
    // the end.
    if (poll(&ready, 1, static_cast<int>(left.count())) > 0) return true;
  }
}
