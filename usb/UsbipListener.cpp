#include "UsbipListener.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <wx/log.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "DeviceSocketPolling.h"
#include "LinkDeviceSet.h"

namespace {

constexpr char kAbstractName[] = "usbip_local";

// stop wakes the reader through the eventfd; the bound only keeps a lost wake-up from
// holding it for ever.
constexpr int kWaitLimitMilliseconds = 1000;

}  // namespace

UsbipListener::UsbipListener(UsbipRequestSink& requestSink, int listenBacklog, bool keep)
    : sink(requestSink), backlog(listenBacklog), keepSockets(keep) {}

UsbipListener::~UsbipListener() {
  if (listenSocket >= 0) stop();
}

sockaddr_un UsbipListener::address(socklen_t& length) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, kAbstractName, sizeof kAbstractName - 1);
  // The leading NUL puts the name in the abstract namespace; it overwrites the name's first
  // letter, which every client of this listener does alike.
  address.sun_path[0] = '\0';
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + sizeof kAbstractName - 1);
  return address;
}

bool UsbipListener::start() {
  // Non-blocking, so that the reader takes every waiting connection and then goes back to
  // its sockets; accepted sockets do not inherit it.
  listenSocket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listenSocket < 0) {
    wxLogError("Creating socket for unix domain server, error %lu (%s)",
               static_cast<unsigned long>(errno), std::strerror(errno));
    return false;
  }
  socklen_t length = 0;
  const sockaddr_un local = address(length);
  const char* failure = nullptr;
  if (::bind(listenSocket, reinterpret_cast<const sockaddr*>(&local), length) != 0) {
    failure = "bind unix domain socket server, error %lu (%s)";
  } else if (::listen(listenSocket, backlog) != 0) {
    failure = "listen unix domain socket server, error %lu (%s)";
  } else if ((pollSet = ::epoll_create1(EPOLL_CLOEXEC)) < 0) {
    failure = "Creating epoll set for usbip device sockets, error %lu (%s)";
  } else if ((wakeUp = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) < 0) {
    failure = "Creating eventfd for usbip device sockets, error %lu (%s)";
  } else if (!watchReadable(pollSet, listenSocket) || !watchReadable(pollSet, wakeUp)) {
    failure = "Watching unix domain socket server, error %lu (%s)";
  }
  if (failure) {
    wxLogError(failure, static_cast<unsigned long>(errno), std::strerror(errno));
    closeDescriptors();
    return false;
  }
  readerThread = std::thread(&UsbipListener::readerThreadRoutine, this);
  return true;
}

void UsbipListener::stop() {
  givenBack.close();
  stopping = true;
  const std::uint64_t one = 1;
  (void)!::write(wakeUp, &one, sizeof one);
  if (readerThread.joinable()) readerThread.join();
  closeDescriptors();
}

void UsbipListener::closeDescriptors() {
  for (int* descriptor : {&listenSocket, &pollSet, &wakeUp}) {
    if (*descriptor >= 0) ::close(*descriptor);
    *descriptor = -1;
  }
}

void UsbipListener::readerThreadRoutine() {
  std::array<epoll_event, kMostReadyPerTurn> events{};
  while (!stopping) {
    const int ready =
        ::epoll_wait(pollSet, events.data(), kMostReadyPerTurn, kWaitLimitMilliseconds);
    if (ready < 0) {
      if (errno == EINTR) continue;
      wxLogError("Waiting for usbip device sockets failed, error %lu (%s)",
                 static_cast<unsigned long>(errno), std::strerror(errno));
      break;
    }
    givenBack.takeInto(streams);
    for (int i = 0; i < ready && !stopping; ++i) {
      const int descriptor = events[static_cast<std::size_t>(i)].data.fd;
      if (descriptor == listenSocket) {
        acceptConnections();
        continue;
      }
      // Each descriptor comes once per turn, so the entry found is the one that was ready.
      const auto found = streams.find(descriptor);
      if (found == streams.end()) continue;
      if (found->second->readAvailable()) {
        handOverToLink(descriptor);
      } else {
        endStream(descriptor);
      }
    }
  }
  givenBack.takeInto(streams);
  // A device whose kernel end never closed ends here too.
  for (const auto& [descriptor, stream] : streams) stream->socket()->shutdown();
  while (!streams.empty()) endStream(streams.begin()->first);
}

void UsbipListener::acceptConnections() {
  for (;;) {
    const int accepted = ::accept4(listenSocket, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      wxLogError("accept unix domain socket server failed, error %lu (%s)",
                 static_cast<unsigned long>(errno), std::strerror(errno));
      // No more devices are accepted; those attached keep their streams.
      ::epoll_ctl(pollSet, EPOLL_CTL_DEL, listenSocket, nullptr);
      return;
    }
    ucred peer{};
    socklen_t peerLength = sizeof peer;
    if (::getsockopt(accepted, SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) != 0 ||
        peer.pid != ::getpid()) {
      wxLogWarning("usbip connection from process %d closed: only this process attaches devices",
                   static_cast<int>(peer.pid));
      ::close(accepted);
      continue;
    }
    auto socket = std::make_shared<DeviceSocket>(accepted, keepSockets);
    if (!watchReadable(pollSet, accepted)) {
      wxLogError("Watching usbip device socket %d failed, error %lu (%s)", accepted,
                 static_cast<unsigned long>(errno), std::strerror(errno));
      continue;
    }
    streams.emplace(accepted, std::make_unique<UsbipStreamReader>(sink, std::move(socket)));
    ++streamCount;
  }
}

void UsbipListener::endStream(int descriptor) {
  const auto found = streams.find(descriptor);
  // Unwatched while the listener still holds the socket: requests still waiting may keep it
  // open, and an ended stream must not wake the reader again.
  ::epoll_ctl(pollSet, EPOLL_CTL_DEL, descriptor, nullptr);
  // Requests still waiting would hold the socket open, and their late replies would go to a
  // stream nobody reads.
  tellStreamEnded(*found->second);
  // The last holder closes it.
  streams.erase(found);
}

void UsbipListener::handOverToLink(int descriptor) {
  const auto found = streams.find(descriptor);
  const std::optional<std::uint32_t> device = found->second->deviceId();
  if (!device || found->second->smallRequestsInARow() < UsbipStreamReader::kCountedSmall) return;
  const std::optional<std::uint16_t> connection = sink.linkOfDevice(*device);
  if (!connection) return;
  std::lock_guard<std::mutex> lock(linksMutex);
  const auto link = links.find(*connection);
  if (link == links.end()) return;
  ::epoll_ctl(pollSet, EPOLL_CTL_DEL, descriptor, nullptr);
  link->second->adopt(std::move(found->second));
  streams.erase(found);
}

void UsbipListener::addLink(std::uint16_t connectionId, LinkDeviceSet& link) {
  std::lock_guard<std::mutex> lock(linksMutex);
  links[connectionId] = &link;
}

void UsbipListener::removeLink(std::uint16_t connectionId) {
  std::lock_guard<std::mutex> lock(linksMutex);
  links.erase(connectionId);
}

void UsbipListener::giveBack(std::unique_ptr<UsbipStreamReader> stream) {
  const std::unique_ptr<UsbipStreamReader> refused = givenBack.put(std::move(stream), pollSet);
  if (!refused) return;
  refused->socket()->shutdown();
  tellStreamEnded(*refused);
}

void UsbipListener::tellStreamEnded(const UsbipStreamReader& stream) {
  sink.streamEnded(*stream.socket());
  --streamCount;
}
