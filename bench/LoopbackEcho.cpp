/*
 * Measures plain TCP round trips between threads of this process. The constructor opens the
 * listener and starts a thread that accepts; each accepted connection gets a serving thread that
 * mirrors the client's fixed message sizes. run starts one thread per client, lets each time its
 * own exchanges and merges the samples under a lock. Both ends must agree on sizes and order,
 * since nothing in the bytes marks where a message ends.
 */
#include "bench/LoopbackEcho.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>

#include "bench/LoopbackSocket.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kHeader = 48;
constexpr std::size_t kPayload = 64;

bool exchange(int socket, const std::vector<char>& out, std::vector<char>& in) {
  if (::send(socket, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) {
    return false;
  }
  // MSG_WAITALL gathers a reply that arrives in several segments; a timeout or a closed peer
  // leaves it short and counts as failure.
  return ::recv(socket, in.data(), in.size(), MSG_WAITALL) == static_cast<ssize_t>(in.size());
}

bool answer(int socket, std::vector<char>& request, const std::vector<char>& reply) {
  return ::recv(socket, request.data(), request.size(), MSG_WAITALL) ==
             static_cast<ssize_t>(request.size()) &&
         ::send(socket, reply.data(), reply.size(), MSG_NOSIGNAL) ==
             static_cast<ssize_t>(reply.size());
}

// Answers each OUT (header and data) with a header, and each IN (header) with header and data.
void serve(int socket) {
  prepareLoopbackSocket(socket);
  std::vector<char> out(kHeader + kPayload);
  std::vector<char> header(kHeader);
  // The order matches the client's pair: 112 bytes in and 48 out, then 48 in and 112 out. The loop
  // ends when the client closes its socket.
  while (answer(socket, out, header) && answer(socket, header, out)) {
  }
  ::close(socket);
}

}  // namespace

LoopbackEcho::LoopbackEcho() : listener(listenOnLoopback(port)) {
  if (listener < 0) throw std::system_error(errno, std::generic_category(), "loopback echo");
  acceptor = std::thread([this] { accept(); });
}

// Shutting the listener down wakes the blocked accept4. The acceptor is joined first because it
// appends to servers, which must not grow while the loop walks it. The serving threads end because
// run closes its client sockets before it returns.
LoopbackEcho::~LoopbackEcho() {
  ::shutdown(listener, SHUT_RDWR);
  acceptor.join();
  for (std::thread& server : servers) server.join();
  ::close(listener);
}

void LoopbackEcho::accept() {
  for (;;) {
    const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return;
    servers.emplace_back(serve, connection);
  }
}

LoopbackEcho::Result LoopbackEcho::run(std::size_t clients, std::chrono::milliseconds length) {
  Result result;
  std::mutex merge;
  const auto started = Clock::now();
  const auto end = started + length;
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < clients; ++i) {
    threads.emplace_back([&] {
      const int socket = connectToLoopback(port);
      if (socket < 0) return;
      std::vector<char> out(kHeader + kPayload);
      std::vector<char> header(kHeader);
      std::vector<double> samples;
      // The time is checked only between pairs, so the last one may finish after end.
      while (Clock::now() < end) {
        const auto sent = Clock::now();
        if (!exchange(socket, out, header) || !exchange(socket, header, out)) break;
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
      }
      ::close(socket);
      std::lock_guard<std::mutex> lock(merge);
      // Each sample covers two round trips, so 3 samples add 6.
      result.roundTrips += 2 * samples.size();
      result.pairMicroseconds.insert(result.pairMicroseconds.end(), samples.begin(), samples.end());
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Taken after the joins, so it includes connecting and any pair that ran past end.
  result.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  return result;
}
