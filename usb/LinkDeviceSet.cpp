#include "LinkDeviceSet.h"

#include <sys/epoll.h>
#include <unistd.h>
#include <wx/log.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "UsbipListener.h"

namespace {

constexpr int kMostEventsPerTurn = 64;

}  // namespace

LinkDeviceSet::LinkDeviceSet(UsbipListener& owner, std::uint16_t connectionId)
    : listener(owner), connection(connectionId), pollSet(::epoll_create1(EPOLL_CLOEXEC)) {
  if (pollSet < 0) {
    wxLogError("Creating epoll set for connection %u's usbip device sockets, error %lu (%s)",
               static_cast<unsigned>(connection), static_cast<unsigned long>(errno), std::strerror(errno));
    return;
  }
  listener.addLink(connection, *this);
}

LinkDeviceSet::~LinkDeviceSet() {
  if (pollSet < 0) return;
  // No stream comes in after this returns.
  listener.removeLink(connection);
  takeAdopted();
  ::close(pollSet);
  for (auto& [descriptor, stream] : streams) listener.giveBack(std::move(stream));
}

void LinkDeviceSet::adopt(std::unique_ptr<UsbipStreamReader> stream) {
  const int descriptor = stream->socket()->descriptor();
  {
    std::lock_guard<std::mutex> lock(inboxMutex);
    inbox.push_back(std::move(stream));
  }
  // Watched only once it is in the inbox, so that the turn its data wakes finds it there.
  epoll_event interest{};
  interest.events = EPOLLIN;
  interest.data.fd = descriptor;
  if (::epoll_ctl(pollSet, EPOLL_CTL_ADD, descriptor, &interest) != 0) {
    wxLogError("Watching usbip device socket %d failed, error %lu (%s)", descriptor,
               static_cast<unsigned long>(errno), std::strerror(errno));
  }
}

void LinkDeviceSet::takeAdopted() {
  std::vector<std::unique_ptr<UsbipStreamReader>> taken;
  {
    std::lock_guard<std::mutex> lock(inboxMutex);
    taken.swap(inbox);
  }
  for (auto& stream : taken) {
    const int descriptor = stream->socket()->descriptor();
    streams.emplace(descriptor, std::move(stream));
  }
}

void LinkDeviceSet::serveReady() {
  takeAdopted();
  if (streams.empty()) return;
  std::array<epoll_event, kMostEventsPerTurn> events{};
  const int ready = ::epoll_wait(pollSet, events.data(), kMostEventsPerTurn, 0);
  for (int i = 0; i < ready; ++i) {
    const int descriptor = events[static_cast<std::size_t>(i)].data.fd;
    const auto found = streams.find(descriptor);
    if (found == streams.end()) continue;
    if (!found->second->readAvailable()) {
      endStream(descriptor);
    } else if (found->second->smallRequestsInARow() == 0) {
      // It sends much data now: read beside this thread again.
      ::epoll_ctl(pollSet, EPOLL_CTL_DEL, descriptor, nullptr);
      listener.giveBack(std::move(found->second));
      streams.erase(found);
    }
  }
}

void LinkDeviceSet::endStream(int descriptor) {
  const auto found = streams.find(descriptor);
  ::epoll_ctl(pollSet, EPOLL_CTL_DEL, descriptor, nullptr);
  listener.linkStreamEnded(*found->second);
  streams.erase(found);
}
