#include "tests/e2e/RawCommandSocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "ipc/IpcClient.h"
#include "tests/support/ChildProcesses.h"

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

RawExchange exchangeRaw(const std::string& bytes) {
  RawExchange exchange;
  const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) return exchange;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, ipcSocketPath().utf8_str().data(), sizeof address.sun_path - 1);
  const timeval sendLimit{5, 0};
  setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
  if (connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    // The daemon may close a request that passed its bound while the rest is still on the way.
    for (std::size_t sent = 0; sent < bytes.size();) {
      const ssize_t put = send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (put <= 0) break;
      sent += static_cast<std::size_t>(put);
    }
    shutdown(socket, SHUT_WR);
    const auto deadline = Clock::now() + kChildLimit;
    char chunk[4096];
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      pollfd ready{socket, POLLIN, 0};
      if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
      const ssize_t got = recv(socket, chunk, sizeof chunk, 0);
      if (got <= 0) {
        exchange.ended = true;
        break;
      }
      exchange.answer.append(chunk, static_cast<std::size_t>(got));
    }
  }
  close(socket);
  return exchange;
}

}  // namespace e2e
