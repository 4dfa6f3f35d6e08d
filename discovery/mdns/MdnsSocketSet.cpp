/*
 * Keeps the sockets of a pass in one poll array and does the sending, waiting and receiving on
 * them. The opening calls append to the array, and queries go to its first `clients` entries, so
 * client sockets have to be opened before service sockets. A caller then waits, checks each index
 * for readiness and receives from it.
 */
#include "MdnsSocketSet.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "MdnsSockets.h"

MdnsSocketSet::~MdnsSocketSet() {
  for (int index = 0; index < count; ++index) close(socket(index));
}

// Takes over the first `added` descriptors, which the destructor closes. There is no bounds check
// here: the callers ask for no more than kMaxSockets - count sockets.
int MdnsSocketSet::add(const std::array<int, mdnswire::kMaxSockets>& opened, int added) {
  for (int index = 0; index < added; ++index) {
    pollfd& entry = polls[static_cast<std::size_t>(count++)];
    entry.fd = opened[static_cast<std::size_t>(index)];
    entry.events = POLLIN;
  }
  return added;
}

int MdnsSocketSet::openClientSockets(std::uint16_t port, const NetworkInterfaces& interfaces) {
  std::array<int, mdnswire::kMaxSockets> opened{};
  const int added = add(
      opened, open_client_sockets(opened.data(), mdnswire::kMaxSockets - count, port, interfaces));
  clients += added;
  return added;
}

int MdnsSocketSet::openServiceSockets() {
  std::array<int, mdnswire::kMaxSockets> opened{};
  return add(opened, open_service_sockets(opened.data(), mdnswire::kMaxSockets - count));
}

std::uint16_t MdnsSocketSet::sendQuery(const std::vector<MdnsQueryQuestion>& questions) const {
  std::array<int, mdnswire::kMaxSockets> sockets{};
  for (int index = 0; index < clients; ++index)
    sockets[static_cast<std::size_t>(index)] = socket(index);
  return send_mdns_query_to_sockets(questions, sockets.data(), clients);
}

bool MdnsSocketSet::waitReadable(std::chrono::milliseconds timeout) {
  // A failed poll need not update these fields, so without the reset a wait cut short by a signal
  // could leave readiness from the round before.
  for (int index = 0; index < count; ++index) polls[static_cast<std::size_t>(index)].revents = 0;
  return poll(polls.data(), static_cast<nfds_t>(count), static_cast<int>(timeout.count())) >= 0 ||
         errno == EINTR;
}

ssize_t MdnsSocketSet::receive(int index, std::uint8_t* buffer, std::size_t size,
                               unsigned& arrivalInterface) const {
  iovec part{buffer, size};
  // Room for the packet information of either family, aligned because the system writes cmsghdr
  // structures into it.
  alignas(cmsghdr) unsigned char
      control[CMSG_SPACE(sizeof(in6_pktinfo)) + CMSG_SPACE(sizeof(in_pktinfo))];
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  arrivalInterface = 0;
  // MSG_DONTWAIT keeps this from blocking even if the datagram reported by poll is gone by now.
  const ssize_t received = recvmsg(socket(index), &message, MSG_DONTWAIT);
  if (received <= 0) return received;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_PKTINFO) {
      in_pktinfo info;
      // Copied out because the control data need not be aligned for the structure.
      std::memcpy(&info, CMSG_DATA(header), sizeof info);
      arrivalInterface = static_cast<unsigned>(info.ipi_ifindex);
    } else if (header->cmsg_level == IPPROTO_IPV6 && header->cmsg_type == IPV6_PKTINFO) {
      in6_pktinfo info;
      std::memcpy(&info, CMSG_DATA(header), sizeof info);
      arrivalInterface = info.ipi6_ifindex;
    }
  }
  return received;
}
