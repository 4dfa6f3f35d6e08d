/*
 * Wraps the system calls for one multicast DNS socket. The constructor sets the options, binds and
 * then joins the group on each interface; after that receive() takes one datagram together with
 * its arrival interface, and the two send methods meet in sendMessage(). The interface index links
 * both directions: receive() reads it from a control message, and a caller hands it to
 * sendToGroup() so that the answer leaves where the query came in. Errors throw during setup,
 * while failed sends come back as text.
 */
#include "testbed/mdnsresponder/MdnsSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "testbed/mdnsresponder/MdnsConstants.h"

namespace {

constexpr std::size_t kLargestDatagram = 65535;

// Reads errno, so it has to be called right after the failing call, before anything else can
// overwrite it.
std::system_error lastError(const char* what) {
  return std::system_error(errno, std::system_category(), what);
}

std::string errorText(int error) { return std::system_category().message(error); }

// Puts a single control message into the caller's buffer, which must be aligned for cmsghdr and
// hold CMSG_SPACE(sizeof info) bytes. For the 12 bytes of in_pktinfo on 64-bit Linux, cmsg_len is
// 28 (16 of header plus data) and the space is 32 with padding.
template <class Info>
void attach(msghdr& message, unsigned char* control, int level, int type, const Info& info) {
  // The buffer and its length are set first because CMSG_FIRSTHDR finds the header through them.
  message.msg_control = control;
  message.msg_controllen = CMSG_SPACE(sizeof info);
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = level;
  header->cmsg_type = type;
  header->cmsg_len = CMSG_LEN(sizeof info);
  std::memcpy(CMSG_DATA(header), &info, sizeof info);
}

}  // namespace

MdnsSocket::MdnsSocket(int addressFamily, const std::vector<unsigned>& interfaceIndexes)
    : family(addressFamily),
      fd(::socket(addressFamily, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP)),
      buffer(kLargestDatagram) {
  if (!fd.valid()) throw lastError("cannot open a multicast DNS socket");
  // Both reuse options must be set before bind, or the bind fails while another process holds the
  // port.
  setOption(SOL_SOCKET, SO_REUSEADDR, 1);
  setOption(SOL_SOCKET, SO_REUSEPORT, 1);
  // Left at zero apart from family and port, which binds to the wildcard address; the memberships
  // below decide which multicast arrives.
  sockaddr_storage address{};
  socklen_t addressLength = 0;
  if (family == AF_INET) {
    setOption(IPPROTO_IP, IP_MULTICAST_ALL, 0);
    // Asks the kernel to attach the arrival interface to each datagram; without it receive() would
    // find no control message to take interfaceIndex from. IPV6_RECVPKTINFO does the same below.
    setOption(IPPROTO_IP, IP_PKTINFO, 1);
    setOption(IPPROTO_IP, IP_MULTICAST_TTL, 1);
    setOption(IPPROTO_IP, IP_MULTICAST_LOOP, 1);
    auto& ipv4 = reinterpret_cast<sockaddr_in&>(address);
    ipv4.sin_family = AF_INET;
    ipv4.sin_port = htons(mdns::kPort);
    addressLength = sizeof ipv4;
  } else {
    // The IPv4 socket takes IPv4; a mapped copy here would answer every query twice.
    setOption(IPPROTO_IPV6, IPV6_V6ONLY, 1);
    setOption(IPPROTO_IPV6, IPV6_MULTICAST_ALL, 0);
    setOption(IPPROTO_IPV6, IPV6_RECVPKTINFO, 1);
    setOption(IPPROTO_IPV6, IPV6_MULTICAST_HOPS, 1);
    setOption(IPPROTO_IPV6, IPV6_MULTICAST_LOOP, 1);
    auto& ipv6 = reinterpret_cast<sockaddr_in6&>(address);
    ipv6.sin6_family = AF_INET6;
    ipv6.sin6_port = htons(mdns::kPort);
    addressLength = sizeof ipv6;
  }
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), addressLength) != 0) {
    throw lastError("cannot bind a multicast DNS socket to its port");
  }
  for (const unsigned index : interfaceIndexes) {
    int joinedResult = -1;
    if (family == AF_INET) {
      ip_mreqn request{};
      inet_pton(AF_INET, mdns::kIpv4Group, &request.imr_multiaddr);
      request.imr_ifindex = static_cast<int>(index);
      joinedResult = setsockopt(fd.get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request);
    } else {
      ipv6_mreq request{};
      inet_pton(AF_INET6, mdns::kIpv6Group, &request.ipv6mr_multiaddr);
      request.ipv6mr_interface = index;
      joinedResult = setsockopt(fd.get(), IPPROTO_IPV6, IPV6_JOIN_GROUP, &request, sizeof request);
    }
    // A refused join is not an error here: the index is just left out, and the caller decides what
    // an empty list means.
    if (joinedResult == 0) joinedIndexes.push_back(index);
  }
}

void MdnsSocket::setOption(int level, int name, int value) {
  if (setsockopt(fd.get(), level, name, &value, sizeof value) != 0) {
    throw lastError("cannot set up a multicast DNS socket");
  }
}

// Takes one datagram without blocking, although the socket itself is a blocking one. Every recvmsg
// error is reported like an empty queue, so a caller that loops until nothing comes back ends in
// either case.
std::optional<MdnsDatagram> MdnsSocket::receive() {
  MdnsDatagram datagram;
  iovec part{buffer.data(), buffer.size()};
  // Sized for in6_pktinfo, the larger of the two structures, so one buffer serves both families.
  alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in6_pktinfo))];
  msghdr message{};
  message.msg_name = &datagram.source;
  message.msg_namelen = sizeof datagram.source;
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t received = ::recvmsg(fd.get(), &message, MSG_DONTWAIT);
  if (received < 0) return std::nullopt;
  datagram.received = std::chrono::steady_clock::now();
  // recvmsg replaced the capacity in msg_namelen with the real length of the source address, which
  // a reply needs.
  datagram.sourceLength = message.msg_namelen;
  // Copies only what arrived, so the shared buffer can be reused by the next call. A datagram of
  // zero bytes gives an empty vector, not an absent result.
  datagram.bytes.assign(buffer.begin(), buffer.begin() + received);
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
       header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_PKTINFO) {
      in_pktinfo info;
      // Copied out instead of cast, since CMSG_DATA need not be aligned for the structure.
      std::memcpy(&info, CMSG_DATA(header), sizeof info);
      datagram.interfaceIndex = static_cast<unsigned>(info.ipi_ifindex);
    } else if (header->cmsg_level == IPPROTO_IPV6 && header->cmsg_type == IPV6_PKTINFO) {
      in6_pktinfo info;
      std::memcpy(&info, CMSG_DATA(header), sizeof info);
      datagram.interfaceIndex = info.ipi6_ifindex;
    }
  }
  return datagram;
}

std::string MdnsSocket::sendTo(const std::vector<std::uint8_t>& datagram,
                               const sockaddr_storage& address, socklen_t addressLength) {
  // Index 0 adds no control message, so the kernel picks the interface from the address, including
  // the scope that a link-local IPv6 source carries.
  return sendMessage(datagram, reinterpret_cast<const sockaddr*>(&address), addressLength, 0);
}

std::string MdnsSocket::sendToGroup(const std::vector<std::uint8_t>& datagram,
                                    unsigned interfaceIndex) {
  sockaddr_storage group{};
  socklen_t groupLength = 0;
  if (family == AF_INET) {
    auto& ipv4 = reinterpret_cast<sockaddr_in&>(group);
    ipv4.sin_family = AF_INET;
    ipv4.sin_port = htons(mdns::kPort);
    inet_pton(AF_INET, mdns::kIpv4Group, &ipv4.sin_addr);
    groupLength = sizeof ipv4;
  } else {
    auto& ipv6 = reinterpret_cast<sockaddr_in6&>(group);
    ipv6.sin6_family = AF_INET6;
    ipv6.sin6_port = htons(mdns::kPort);
    inet_pton(AF_INET6, mdns::kIpv6Group, &ipv6.sin6_addr);
    // The group has link-local scope, the same address existing on every link, so the scope id has
    // to say which link is meant.
    ipv6.sin6_scope_id = interfaceIndex;
    groupLength = sizeof ipv6;
  }
  return sendMessage(datagram, reinterpret_cast<const sockaddr*>(&group), groupLength,
                     interfaceIndex);
}

// A non-zero interface index sends through that interface, which for multicast is the
// interface the query came in on.
std::string MdnsSocket::sendMessage(const std::vector<std::uint8_t>& datagram,
                                    const sockaddr* address, socklen_t addressLength,
                                    unsigned interfaceIndex) {
  // iovec has no const form; sendmsg only reads the bytes, so the const_cast changes nothing for
  // the caller.
  iovec part{const_cast<std::uint8_t*>(datagram.data()), datagram.size()};
  alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in6_pktinfo))] = {};
  msghdr message{};
  message.msg_name = const_cast<sockaddr*>(address);
  message.msg_namelen = addressLength;
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  // For index 0 neither branch runs and message keeps its null control pointer.
  if (interfaceIndex != 0 && family == AF_INET) {
    in_pktinfo info{};
    info.ipi_ifindex = static_cast<int>(interfaceIndex);
    attach(message, control, IPPROTO_IP, IP_PKTINFO, info);
  } else if (interfaceIndex != 0) {
    in6_pktinfo info{};
    info.ipi6_ifindex = interfaceIndex;
    attach(message, control, IPPROTO_IPV6, IPV6_PKTINFO, info);
  }
  // A blocking send: a UDP send waits only while the socket's own buffer is full, which the
  // stack empties at once on the local and veth paths.
  if (::sendmsg(fd.get(), &message, MSG_NOSIGNAL) < 0) return errorText(errno);
  return {};
}
