/*
 * Runs a small multicast DNS server on one thread. The constructor opens a socket per address
 * family and starts serve(), which polls them; each datagram goes through handle(), which parses
 * it and either answers at once or queues it for answerDueQueries(). Both ways end in answer(),
 * which sends and then appends to the received list that nextQuery() and queries() read. Only that
 * list and its read position are shared between threads, under the mutex; the sockets and the
 * delayed queue are left to the service thread once it runs.
 */
#include "testbed/mdnsresponder/MdnsResponder.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "testbed/mdnsresponder/MdnsQueryReader.h"

namespace {

// Datagrams taken from one socket before the stop request is looked at again, so that a
// flood of queries cannot keep the responder from stopping.
constexpr int kDatagramsPerTurn = 64;

// A name that is given bypasses the flag checks below, so the loopback interface can be chosen by
// name.
std::vector<unsigned> chosenInterfaces(const std::string& name) {
  if (!name.empty()) {
    const unsigned index = if_nametoindex(name.c_str());
    if (index == 0) throw std::invalid_argument("no interface named \"" + name + "\"");
    return {index};
  }
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    throw std::system_error(errno, std::system_category(), "cannot list the interfaces");
  }
  std::vector<unsigned> indexes;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    const unsigned flags = entry->ifa_flags;
    if ((flags & IFF_UP) == 0 || (flags & IFF_MULTICAST) == 0 || (flags & IFF_LOOPBACK) != 0) {
      continue;
    }
    const unsigned index = if_nametoindex(entry->ifa_name);
    // getifaddrs gives an entry per address, so an interface with an IPv4 and an IPv6 address
    // turns up more than once; its index is kept the first time.
    if (index != 0 && std::find(indexes.begin(), indexes.end(), index) == indexes.end()) {
      indexes.push_back(index);
    }
  }
  freeifaddrs(list);
  return indexes;
}

std::string interfaceName(unsigned index) {
  char name[IF_NAMESIZE] = {};
  return if_indextoname(index, name) != nullptr ? name : std::to_string(index);
}

}  // namespace

MdnsResponder::MdnsResponder(const MdnsResponderOptions& options)
    : answerer(options),
      ipv4AnswerDelay(options.ipv4AnswerDelay),
      wakeup(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!wakeup.valid()) {
    throw std::system_error(errno, std::system_category(), "cannot create an eventfd");
  }
  const std::vector<unsigned> indexes = chosenInterfaces(options.interfaceName);
  std::vector<unsigned> joined;
  for (const int family : {AF_INET, AF_INET6}) {
    try {
      MdnsSocket socket(family, indexes);
      // A socket without any membership is dropped here, so sockets holds only those that joined a
      // group somewhere.
      if (socket.joined().empty()) continue;
      joined.insert(joined.end(), socket.joined().begin(), socket.joined().end());
      sockets.push_back(std::move(socket));
    } catch (const std::system_error&) {
      // A machine without IPv6, or without IPv4, is served in the other family.
    }
  }
  if (sockets.empty()) {
    throw std::system_error(std::make_error_code(std::errc::no_such_device),
                            "cannot join the multicast DNS groups on any interface");
  }
  for (const unsigned index : indexes) {
    // An index joined in both families is in joined twice. Walking indexes instead gives each
    // interface name once and keeps the order.
    if (std::find(joined.begin(), joined.end(), index) != joined.end()) {
      joinedInterfaces.push_back(interfaceName(index));
    }
  }
  // The thread starts last because serve() uses the sockets and the eventfd at once, and no later
  // step of the constructor can throw while it runs.
  service = std::thread([this] { serve(); });
}

MdnsResponder::~MdnsResponder() {
  const std::uint64_t one = 1;
  // Nothing reads the eventfd back, so it stays readable and serve() sees the stop at its next
  // poll even if it is busy sending now.
  [[maybe_unused]] const ssize_t written = ::write(wakeup.get(), &one, sizeof one);
  service.join();
}

std::optional<MdnsReceivedQuery> MdnsResponder::nextQuery(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex);
  if (!recorded.wait_for(lock, limit, [this] { return taken < received.size(); })) {
    return std::nullopt;
  }
  // The entry is copied and only the position moves on, so queries() still returns it.
  return received[taken++];
}

std::vector<MdnsReceivedQuery> MdnsResponder::queries() const {
  std::lock_guard<std::mutex> lock(mutex);
  return received;
}

void MdnsResponder::serve() {
  std::vector<pollfd> watched;
  // Entry i of watched belongs to sockets[i], and the eventfd comes last; the loop below relies on
  // both.
  for (const auto& socket : sockets) watched.push_back({socket.descriptor(), POLLIN, 0});
  watched.push_back({wakeup.get(), POLLIN, 0});
  while (true) {
    // The argument is evaluated first: overdue answers go out, then poll sleeps at most until the
    // next one is due.
    if (::poll(watched.data(), watched.size(), answerDueQueries()) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before the sockets, so on a stop the queries still delayed are neither answered nor
    // recorded.
    if (watched.back().revents != 0) return;
    for (std::size_t i = 0; i < sockets.size(); ++i) {
      if (watched[i].revents == 0) continue;
      for (int turn = 0; turn < kDatagramsPerTurn; ++turn) {
        const auto datagram = sockets[i].receive();
        if (!datagram) break;
        handle(i, *datagram);
      }
    }
  }
}

int MdnsResponder::answerDueQueries() {
  while (!delayed.empty()) {
    // Rounded up, so 0.4 ms left becomes a wait of 1 ms; rounding down would give 0 and send the
    // answer early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        delayed.front().due - std::chrono::steady_clock::now());
    if (left.count() > 0) return static_cast<int>(left.count());
    DelayedQuery due = std::move(delayed.front());
    delayed.pop_front();
    answer(due.socket, due.datagram, std::move(due.query));
  }
  return -1;
}

void MdnsResponder::handle(std::size_t socket, const MdnsDatagram& datagram) {
  auto query = MdnsQueryReader::read(datagram.bytes);
  if (!query) return;
  char host[NI_MAXHOST] = {};
  char port[NI_MAXSERV] = {};
  // Should this fail, the query keeps an empty address and port 0 but is still answered, since
  // answers go to the raw source address.
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&datagram.source), datagram.sourceLength, host,
                  sizeof host, port, sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
    query->sourceAddress = host;
    query->sourcePort = static_cast<std::uint16_t>(std::stoul(port));
  }
  query->interfaceName = interfaceName(datagram.interfaceIndex);
  query->family = sockets[socket].addressFamily();
  query->received = datagram.received;
  if (query->family == AF_INET && ipv4AnswerDelay.count() > 0) {
    // The delay is the same for every query, so appending keeps the queue ordered by due time,
    // which lets answerDueQueries() look at the front alone.
    delayed.push_back({socket, datagram, std::move(*query), datagram.received + ipv4AnswerDelay});
    return;
  }
  answer(socket, datagram, std::move(*query));
}

void MdnsResponder::answer(std::size_t socket, const MdnsDatagram& datagram,
                           MdnsReceivedQuery query) {
  const auto count = [&query](const std::string& error) {
    if (error.empty()) {
      ++query.answersSent;
    } else {
      query.sendErrors.push_back(error);
    }
  };
  for (const auto& unicast : answerer.unicastAnswers(query)) {
    count(sockets[socket].sendTo(unicast, datagram.source, datagram.sourceLength));
  }
  const auto multicast = answerer.multicastAnswer(query);
  if (!multicast.empty()) count(sockets[socket].sendToGroup(multicast, datagram.interfaceIndex));
  // Locked only after the sends, so a slow send does not hold up callers of queries().
  std::lock_guard<std::mutex> lock(mutex);
  received.push_back(std::move(query));
  recorded.notify_all();
}
