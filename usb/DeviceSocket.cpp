#include "DeviceSocket.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

DeviceSocket::DeviceSocket(int descriptor, bool keep, std::chrono::milliseconds writeLimit)
    : fd(descriptor), keepOpen(keep) {
  // The replies are written on the hub links' threads, which a link's close waits
  // for: a kernel that stops reading must not hold them for ever.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(writeLimit);
  const timeval limit{static_cast<time_t>(seconds.count()),
                      static_cast<suseconds_t>((writeLimit - seconds).count() * 1000)};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

DeviceSocket::~DeviceSocket() {
  if (!keepOpen) ::close(fd);
}

void DeviceSocket::shutdown() { ::shutdown(fd, SHUT_RDWR); }

DeviceSocket::WriteOutcome DeviceSocket::write(std::vector<iovec> parts) {
  std::lock_guard<std::mutex> lock(writeMutex);
  WriteOutcome outcome;
  std::size_t first = 0;
  while (first < parts.size()) {
    if (parts[first].iov_len == 0) {
      ++first;
      continue;
    }
    msghdr message{};
    message.msg_iov = &parts[first];
    message.msg_iovlen = std::min<std::size_t>(parts.size() - first, IOV_MAX);
    const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      outcome.error = errno;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        outcome.error = ETIMEDOUT;
        ::shutdown(fd, SHUT_RDWR);
      }
      return outcome;
    }
    outcome.written += static_cast<std::size_t>(sent);
    // Step past what went out; a part sent in part is resumed where it stopped.
    auto left = static_cast<std::size_t>(sent);
    while (left > 0 && first < parts.size()) {
      const std::size_t step = std::min(left, parts[first].iov_len);
      parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + step;
      parts[first].iov_len -= step;
      left -= step;
      if (parts[first].iov_len == 0) ++first;
    }
  }
  return outcome;
}
