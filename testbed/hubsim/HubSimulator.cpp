#include "testbed/hubsim/HubSimulator.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <cerrno>
#include <system_error>

#include "testbed/hubsim/SimCodec.h"

namespace {

constexpr std::size_t kReadChunk = std::size_t{256} * 1024;

SimFd listenOnLoopback(std::uint16_t port) {
  SimFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int reuse = 1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!socket.valid() ||
      setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0 ||
      bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(socket.get(), 8) != 0) {
    throw std::system_error(errno, std::generic_category(),
                            "cannot listen on 127.0.0.1:" + std::to_string(port));
  }
  return socket;
}

std::uint16_t localPort(const SimFd& socket) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot read the listening port");
  }
  return ntohs(address.sin_port);
}

}  // namespace

HubSimulator::HubSimulator() : HubSimulator(Options{}) {}

HubSimulator::HubSimulator(Options chosen)
    : options(chosen),
      listener(listenOnLoopback(chosen.port)),
      wakeup(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      boundPort(localPort(listener)),
      frames(chosen.maxMessageSize),
      chunk(kReadChunk) {
  if (!wakeup.valid()) throw std::system_error(errno, std::generic_category(), "eventfd");
  service = std::thread([this] { serve(); });
}

HubSimulator::~HubSimulator() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
    // Frees any thread still blocked in a send to the client.
    if (client) ::shutdown(client->get(), SHUT_RDWR);
  }
  wakeService();
  service.join();
}

bool HubSimulator::waitForClient(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex);
  return changed.wait_for(lock, limit, [this] { return client != nullptr; });
}

bool HubSimulator::sendMessage(const std::vector<std::uint8_t>& message) {
  return sendRawBytes(simcodec::encodeFrame(message, options.compressionLimit));
}

bool HubSimulator::sendRawBytes(const std::vector<std::uint8_t>& bytes) {
  std::shared_ptr<SimFd> target;
  {
    std::lock_guard<std::mutex> lock(mutex);
    target = client;
  }
  if (!target) return false;
  std::lock_guard<std::mutex> sending(sendMutex);
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t count =
        ::send(target->get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    sent += static_cast<std::size_t>(count);
  }
  return true;
}

template <class Predicate>
std::optional<SimMessage> HubSimulator::takeFirst(std::chrono::milliseconds limit,
                                                  Predicate matches) {
  std::unique_lock<std::mutex> lock(mutex);
  std::optional<SimMessage> found;
  changed.wait_for(lock, limit, [&] {
    for (std::size_t i = 0; i < messages.size(); ++i) {
      if (!taken[i] && matches(messages[i])) {
        taken[i] = true;
        found = messages[i];
        return true;
      }
    }
    return false;
  });
  return found;
}

std::optional<SimMessage> HubSimulator::expectMessage(std::uint8_t type,
                                                      std::chrono::milliseconds limit) {
  return takeFirst(limit, [type](const SimMessage& message) { return message.type() == type; });
}

std::optional<SimMessage> HubSimulator::nextMessage(std::chrono::milliseconds limit) {
  return takeFirst(limit, [](const SimMessage&) { return true; });
}

std::vector<SimMessage> HubSimulator::received() const {
  std::lock_guard<std::mutex> lock(mutex);
  return messages;
}

std::vector<std::string> HubSimulator::frameErrors() const {
  std::lock_guard<std::mutex> lock(mutex);
  return errors;
}

void HubSimulator::closeAbruptly() {
  std::shared_ptr<SimFd> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex);
    dropped = std::move(client);
    clientEnded = true;
    changed.notify_all();
  }
  if (!dropped) return;
  // A zero linger time makes the final close send a reset instead of an orderly end.
  const linger immediate{1, 0};
  setsockopt(dropped->get(), SOL_SOCKET, SO_LINGER, &immediate, sizeof immediate);
  dropped.reset();
  // The service thread may hold the socket for its poll; woken, it lets go and the last
  // owner's close sends the reset.
  wakeService();
}

void HubSimulator::stopReading() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    reading = false;
  }
  wakeService();
}

bool HubSimulator::clientClosed(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex);
  return changed.wait_for(lock, limit, [this] { return clientEnded; });
}

void HubSimulator::serve() {
  for (;;) {
    std::shared_ptr<SimFd> watched;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (stopping) return;
      if (reading && !clientEnded) watched = client;
    }
    pollfd fds[3] = {{listener.get(), POLLIN, 0},
                     {wakeup.get(), POLLIN, 0},
                     {watched ? watched->get() : -1, POLLIN, 0}};
    if (poll(fds, 3, -1) < 0) continue;
    if (fds[1].revents != 0) {
      std::uint64_t count = 0;
      while (::read(wakeup.get(), &count, sizeof count) > 0) {
      }
    }
    if (fds[2].revents != 0) readFrom(watched);
    if (fds[0].revents != 0) acceptClient();
  }
}

void HubSimulator::acceptClient() {
  SimFd accepted(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!accepted.valid()) return;
  const int noDelay = 1;
  setsockopt(accepted.get(), IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
  std::lock_guard<std::mutex> lock(mutex);
  if (client) ::shutdown(client->get(), SHUT_RDWR);
  client = std::make_shared<SimFd>(std::move(accepted));
  clientEnded = false;
  frames.clear();
  changed.notify_all();
}

void HubSimulator::readFrom(const std::shared_ptr<SimFd>& socket) {
  // Reading under the lock makes stopReading() take effect before it returns.
  std::lock_guard<std::mutex> lock(mutex);
  if (socket != client || !reading) return;
  const ssize_t count = ::recv(socket->get(), chunk.data(), chunk.size(), MSG_DONTWAIT);
  if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (count <= 0) {
    if (frames.buffered() != 0) {
      errors.push_back("the stream ended " + std::to_string(frames.buffered()) +
                       " bytes into an unfinished frame");
      dropClientLocked();
    }
    clientEnded = true;
    changed.notify_all();
    return;
  }
  frames.append(chunk.data(), static_cast<std::size_t>(count));
  while (auto frame = frames.next()) {
    if (!frame->error.empty()) {
      errors.push_back(std::move(frame->error));
      dropClientLocked();
      break;
    }
    messages.push_back(SimMessage{std::move(frame->message), frame->compressedSize,
                                  std::chrono::steady_clock::now()});
    taken.push_back(false);
  }
  changed.notify_all();
}

void HubSimulator::dropClientLocked() {
  ::shutdown(client->get(), SHUT_RDWR);
  client.reset();
  clientEnded = true;
}

void HubSimulator::wakeService() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wakeup.get(), &one, sizeof one);
}
