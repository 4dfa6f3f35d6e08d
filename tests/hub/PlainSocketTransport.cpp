/*
 * Carries bytes over a descriptor that was connected beforehand: a reader waits in lockRx and then
 * takes data with recv, while send may block and sendNow does not. In these calls 0 means nothing
 * yet, try again, and -1 comes with the reason in code. The TLS transfers fail at once.
 */
#include "PlainSocketTransport.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

PlainSocketTransport::PlainSocketTransport(int connected, Application* app)
    : Transport(app, "127.0.0.1", 0, false), socket(connected) {}

PlainSocketTransport::~PlainSocketTransport() {
  if (socket >= 0) ::close(socket);
}

// Keeps the descriptor open, so isClosed stays false and a thread still in poll wakes to read the
// end of the stream; the destructor closes it.
void PlainSocketTransport::shutdown() {
  if (socket >= 0) ::shutdown(socket, SHUT_RDWR);
}

int PlainSocketTransport::lockRx(int& code) {
  pollfd entry{socket, POLLIN, 0};
  const int ready = poll(&entry, 1, 1000);
  if (ready < 0 && errno != EINTR) {
    code = TRANSFER_SYSCALL;
    return -1;
  }
  return ready > 0 ? 1 : 0;
}

int PlainSocketTransport::recv(std::uint8_t* buffer, std::size_t length, int& code) {
  const ssize_t got = ::recv(socket, buffer, length, MSG_DONTWAIT);
  if (got > 0) return static_cast<int>(got);
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
  // The system call gives 0 when the peer has ended its stream, which must not reach the caller as
  // the 0 for try again.
  code = got == 0 ? TRANSFER_CLOSED : TRANSFER_SYSCALL;
  return -1;
}

int PlainSocketTransport::send(const std::uint8_t* buffer, std::size_t length, int& code) {
  const ssize_t sent = ::send(socket, buffer, length, MSG_NOSIGNAL);
  if (sent >= 0) return static_cast<int>(sent);
  if (errno == EINTR) return 0;
  code = TRANSFER_SYSCALL;
  return -1;
}

int PlainSocketTransport::sendNow(const std::uint8_t* buffer, std::size_t length, int& code) {
  const ssize_t sent = ::send(socket, buffer, length, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (sent >= 0) return static_cast<int>(sent);
  if (errno == EINTR || errno == EAGAIN) return 0;
  code = TRANSFER_SYSCALL;
  return -1;
}

short PlainSocketTransport::loopEvents(bool writing) const {
  return static_cast<short>(POLLIN | (writing ? POLLOUT : 0));
}

int PlainSocketTransport::recvTLS(std::uint8_t*, std::size_t, int& code) {
  code = TRANSFER_TLS_ERROR;
  return -1;
}

int PlainSocketTransport::sendTLS(const std::uint8_t*, std::size_t, int& code) {
  code = TRANSFER_TLS_ERROR;
  return -1;
}

int PlainSocketTransport::getPeerName(sockaddr_storage& address, socklen_t& length) {
  return getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length);
}
