/*
 * Opens UDP sockets for multicast DNS and sends queries to the group of each socket's family.
 * Client sockets come from the interface list, one for each suitable address, and service sockets
 * from the wildcard address on port 5353; both go through the same two per-family openers, which
 * either return a fully configured socket or close it. Sending needs no record of how a socket was
 * opened, as it asks the system for the socket's own family and port.
 */
#include "MdnsSockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>
#include <wx/log.h>

#include <cerrno>
#include <cstring>

#include "MdnsWire.h"

namespace {

// The option's size is taken from the type of the value, so the caller has to pass exactly the
// type the option expects, such as ip_mreq for a group membership.
template <class Value>
bool setOption(int socket, int level, int name, const Value& value) {
  return setsockopt(socket, level, name, &value, sizeof value) == 0;
}

bool makeNonBlocking(int socket) {
  // Reads the flags first so that setting O_NONBLOCK keeps the others.
  const int flags = fcntl(socket, F_GETFL, 0);
  return flags >= 0 && fcntl(socket, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Several sockets of this process and the system's own responder share port 5353.
bool shareAddress(int socket) {
  return setOption(socket, SOL_SOCKET, SO_REUSEADDR, 1) &&
         setOption(socket, SOL_SOCKET, SO_REUSEPORT, 1);
}

// Common end of both openers: the socket is returned only when every step worked, otherwise it is
// closed here, so a caller never has to release a half-configured one.
int finish(int socket, bool ready) {
  if (ready && makeNonBlocking(socket)) return socket;
  close(socket);
  return -1;
}

// The link-scoped TTL keeps every datagram on the local link. Both kinds of socket report the
// interface each datagram came in on (IP_PKTINFO, IPV6_PKTINFO): a link-local address in an
// answer is reachable only through that interface.
int openIpv4(in_addr interfaceAddress, std::uint16_t port) {
  const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (socket < 0) return -1;
  ip_mreq membership{};
  inet_pton(AF_INET, mdnswire::kIpv4Group, &membership.imr_multiaddr);
  membership.imr_interface = interfaceAddress;
  sockaddr_in local{};
  // The address stays zero, the wildcard; the interface is chosen by the membership and
  // IP_MULTICAST_IF instead.
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  const unsigned char ttl = 1;
  // Lets other sockets on this machine that joined the group receive what is sent here.
  const unsigned char loop = 1;
  // The chain stops at the first failure. Address sharing has to be set before bind, which would
  // otherwise fail while another socket holds port 5353.
  const bool ready = shareAddress(socket) && setOption(socket, IPPROTO_IP, IP_MULTICAST_TTL, ttl) &&
                     setOption(socket, IPPROTO_IP, IP_MULTICAST_LOOP, loop) &&
                     setOption(socket, IPPROTO_IP, IP_PKTINFO, 1) &&
                     setOption(socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, membership) &&
                     setOption(socket, IPPROTO_IP, IP_MULTICAST_IF, interfaceAddress) &&
                     bind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
  return finish(socket, ready);
}

int openIpv6(std::uint32_t scopeId, std::uint16_t port) {
  const int socket = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (socket < 0) return -1;
  ipv6_mreq membership{};
  inet_pton(AF_INET6, mdnswire::kIpv6Group, &membership.ipv6mr_multiaddr);
  sockaddr_in6 local{};
  local.sin6_family = AF_INET6;
  local.sin6_port = htons(port);
  local.sin6_scope_id = scopeId;
  const int hops = 1;
  const int loop = 1;
  const unsigned int anyInterface = 0;
  // Same order as for IPv4: sharing before bind, and the socket is kept only if every option was
  // accepted.
  const bool ready = shareAddress(socket) &&
                     setOption(socket, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, hops) &&
                     setOption(socket, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, loop) &&
                     setOption(socket, IPPROTO_IPV6, IPV6_RECVPKTINFO, 1) &&
                     setOption(socket, IPPROTO_IPV6, IPV6_JOIN_GROUP, membership) &&
                     setOption(socket, IPPROTO_IPV6, IPV6_MULTICAST_IF, anyInterface) &&
                     bind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
  return finish(socket, ready);
}

void logSendFailure(int error) {
  wxLogMessage("Failed to send mDNS query: %s", std::strerror(error));
}

// Sends one query on one socket; false with errno set when it could not.
bool sendQuery(int socket, std::uint16_t id, const std::vector<MdnsQueryQuestion>& questions) {
  sockaddr_storage own{};
  socklen_t ownLength = sizeof own;
  // The port has to come from the system, because a socket opened with port 0 got its number only
  // at bind.
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&own), &ownLength) != 0) return false;
  const bool ipv6 = own.ss_family == AF_INET6;
  const std::uint16_t ownPort = ipv6 ? ntohs(reinterpret_cast<const sockaddr_in6*>(&own)->sin6_port)
                                     : ntohs(reinterpret_cast<const sockaddr_in*>(&own)->sin_port);
  const bool onMdnsPort = (own.ss_family == AF_INET || ipv6) && ownPort == mdnswire::kPort;
  // The top bit of the class asks for a unicast answer: 0x8001 from a system-chosen port, plain
  // 0x0001 from port 5353, where answers to the group arrive anyway.
  const std::uint16_t questionClass =
      onMdnsPort ? mdnswire::kClassIn : mdnswire::kClassIn | mdnswire::kUnicastResponse;
  std::uint8_t buffer[mdnswire::kDatagramSize];
  const std::size_t size = buildMdnsQuery(id, questions, questionClass, buffer, sizeof buffer);
  // errno already holds the builder's reason, which the caller logs.
  if (size == 0) return false;
  sockaddr_storage destination{};
  socklen_t destinationLength = 0;
  if (ipv6) {
    auto* group = reinterpret_cast<sockaddr_in6*>(&destination);
    group->sin6_family = AF_INET6;
    // The destination port is 5353 whatever port the socket itself is bound to.
    group->sin6_port = htons(mdnswire::kPort);
    inet_pton(AF_INET6, mdnswire::kIpv6Group, &group->sin6_addr);
    destinationLength = sizeof(sockaddr_in6);
  } else {
    auto* group = reinterpret_cast<sockaddr_in*>(&destination);
    group->sin_family = AF_INET;
    group->sin_port = htons(mdnswire::kPort);
    inet_pton(AF_INET, mdnswire::kIpv4Group, &group->sin_addr);
    destinationLength = sizeof(sockaddr_in);
  }
  // A datagram is sent whole or not at all, so any result that is not negative is success.
  return sendto(socket, buffer, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&destination),
                destinationLength) >= 0;
}

}  // namespace

int open_client_sockets(int* sockets, int capacity, std::uint16_t port,
                        const NetworkInterfaces& interfaces) {
  std::vector<InterfaceAddress> addresses;
  if (!interfaces.read(addresses)) {
    wxLogMessage("Unable to get interface addresses");
    return 0;
  }
  int opened = 0;
  for (const InterfaceAddress& entry : addresses) {
    if (opened >= capacity) break;
    // Besides leaving out unsuitable interfaces, this guarantees an IPv4 or IPv6 address, on which
    // the casts below depend.
    if (!NetworkInterfaces::carriesMulticastDns(entry)) continue;
    const int socket =
        entry.address.ss_family == AF_INET
            ? openIpv4(reinterpret_cast<const sockaddr_in*>(&entry.address)->sin_addr, port)
            : openIpv6(reinterpret_cast<const sockaddr_in6*>(&entry.address)->sin6_scope_id, port);
    // An address whose socket cannot be opened is passed over and takes no slot, so one bad
    // interface does not stop the rest.
    if (socket >= 0) sockets[opened++] = socket;
  }
  return opened;
}

int open_service_sockets(int* sockets, int capacity) {
  int opened = 0;
  if (capacity >= 1) {
    // The zero address binds to no particular interface; the system picks the one for the group
    // membership.
    const int socket = openIpv4(in_addr{}, mdnswire::kPort);
    if (socket >= 0) sockets[opened++] = socket;
  }
  // Compares with what was opened, not with 2: at capacity 1 the IPv6 socket is still tried when
  // the IPv4 one failed.
  if (capacity > opened) {
    const int socket = openIpv6(0, mdnswire::kPort);
    if (socket >= 0) sockets[opened++] = socket;
  }
  return opened;
}

std::uint16_t send_mdns_query_to_sockets(const std::vector<MdnsQueryQuestion>& questions,
                                         const int* sockets, int count) {
  // One id for all sockets, so an answer can be matched to this query whichever socket it arrives
  // on.
  const std::uint16_t id = newMdnsQueryId();
  for (int index = 0; index < count; ++index) {
    // A failure is logged and the remaining sockets are still tried; the id is returned even if no
    // send worked.
    if (!sendQuery(sockets[index], id, questions)) logSendFailure(errno);
  }
  return id;
}
