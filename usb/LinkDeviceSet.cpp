/*
 * Serves a link's device streams without ever blocking the link thread. The listener puts streams
 * into the inbox; each turn moves them into the thread's own map, polls once and reads what is
 * ready. A stream then stays, ends, or goes back to the listener, and is taken out of the epoll
 * set before it leaves the map.
 */
#include "LinkDeviceSet.h"

#include <sys/epoll.h>
#include <unistd.h>
#include <wx/log.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "DeviceSocketPolling.h"
#include "UsbipListener.h"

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
  // Streams adopted but not yet served are still in the inbox and must go back too.
  inbox.takeInto(streams);
  ::close(pollSet);
  for (auto& [descriptor, stream] : streams) listener.giveBack(std::move(stream));
}

// The inbox is never closed: streams stop coming when the listener forgets this link.
void LinkDeviceSet::adopt(std::unique_ptr<UsbipStreamReader> stream) { inbox.put(std::move(stream), pollSet); }

void LinkDeviceSet::serveReady() {
  inbox.takeInto(streams);
  if (streams.empty()) return;
  std::array<epoll_event, kMostReadyPerTurn> events{};
  // A zero timeout: this only collects what is ready now.
  const int ready = ::epoll_wait(pollSet, events.data(), kMostReadyPerTurn, 0);
  for (int i = 0; i < ready; ++i) {
    const int descriptor = events[static_cast<std::size_t>(i)].data.fd;
    const auto found = streams.find(descriptor);
    // A stream adopted after the inbox was emptied can already report here; it stays ready and is
    // served next turn.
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
  // The sink is told first, since the erase destroys the stream.
  listener.tellStreamEnded(*found->second);
  streams.erase(found);
}
