#pragma once
// One UDP socket of one address family on the multicast DNS port, with address and port reuse
// so that clients and other responders can hold the port too, member of the group on each
// interface it was given. Membership is strict (IP_MULTICAST_ALL off): the kernel would
// otherwise also hand it datagrams for the groups that other sockets joined elsewhere.
// Multicast it sends stays on the link (hop limit 1) and is looped back to this machine.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "testbed/hubsim/SimFd.h"
#include "testbed/mdnsresponder/MdnsDatagram.h"

class MdnsSocket {
 public:
  // AF_INET or AF_INET6. Throws std::system_error when the socket cannot be set up; an
  // interface where it cannot join the group is left out of joined().
  MdnsSocket(int family, const std::vector<unsigned>& interfaceIndexes);

  int descriptor() const { return fd.get(); }
  int addressFamily() const { return family; }
  const std::vector<unsigned>& joined() const { return joinedIndexes; }

  // Nothing when no datagram is waiting.
  std::optional<MdnsDatagram> receive();
  // Both return the system's error text, empty when the datagram went.
  std::string sendTo(const std::vector<std::uint8_t>& datagram, const sockaddr_storage& address,
                     socklen_t addressLength);
  std::string sendToGroup(const std::vector<std::uint8_t>& datagram, unsigned interfaceIndex);

 private:
  void setOption(int level, int name, int value);
  std::string sendMessage(const std::vector<std::uint8_t>& datagram, const sockaddr* address,
                          socklen_t addressLength, unsigned interfaceIndex);

  int family;
  SimFd fd;
  std::vector<unsigned> joinedIndexes;
  // Large enough for any UDP datagram, so that nothing is cut off.
  std::vector<std::uint8_t> buffer;
};
