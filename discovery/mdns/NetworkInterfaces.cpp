/*
 * Lists interface addresses through a replaceable reader function and decides which of them suit
 * multicast DNS. The default reader copies the system's linked list into plain values, so nothing
 * refers to it once it is freed. Reading does not filter: the caller passes each entry to the
 * suitability check.
 */
#include "NetworkInterfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>

namespace {

bool readSystemList(std::vector<InterfaceAddress>& addresses) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    InterfaceAddress address;
    address.flags = entry->ifa_flags;
    if (entry->ifa_addr) {
      const sa_family_t family = entry->ifa_addr->sa_family;
      // Other families copy nothing, so the entry keeps its zeroed AF_UNSPEC address and is turned
      // down later by its family.
      const std::size_t size = family == AF_INET    ? sizeof(sockaddr_in)
                               : family == AF_INET6 ? sizeof(sockaddr_in6)
                                                    : 0;
      std::memcpy(&address.address, entry->ifa_addr, size);
    }
    addresses.push_back(address);
  }
  freeifaddrs(list);
  return true;
}

// Expects an IPv4 or IPv6 address: whatever is not IPv4 is read as IPv6.
bool isLoopbackAddress(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    return reinterpret_cast<const sockaddr_in*>(&address)->sin_addr.s_addr == htonl(0x7F000001);
  }
  // The IPv4 loopback address in its IPv6-mapped form, ::ffff:127.0.0.1.
  static const in6_addr mappedLoopback = {
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1}}};
  const in6_addr& ip6 = reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr;
  return std::memcmp(&ip6, &in6addr_loopback, sizeof ip6) == 0 ||
         std::memcmp(&ip6, &mappedLoopback, sizeof ip6) == 0;
}

}  // namespace

NetworkInterfaces::NetworkInterfaces() : reader(readSystemList) {}

NetworkInterfaces::NetworkInterfaces(Reader source) : reader(std::move(source)) {}

bool NetworkInterfaces::read(std::vector<InterfaceAddress>& addresses) const {
  return reader(addresses);
}

bool NetworkInterfaces::carriesMulticastDns(const InterfaceAddress& entry) {
  const sa_family_t family = entry.address.ss_family;
  if (family != AF_INET && family != AF_INET6) return false;
  // Both flags are required here, whereas either one of the two in the next test is enough to
  // refuse the entry.
  if (!(entry.flags & IFF_UP) || !(entry.flags & IFF_MULTICAST)) return false;
  if (entry.flags & (IFF_LOOPBACK | IFF_POINTOPOINT)) return false;
  return !isLoopbackAddress(entry.address);
}
