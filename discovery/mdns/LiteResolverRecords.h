#pragma once
// What one datagram answers to a ".local." resolution.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hub/AddressResolution.h"

struct LiteResolveRequest {
  std::string name;  // as asked, a trailing "." optional
  std::uint16_t port = 0;
  bool useIpv6Records = true;
  bool useAllAddresses = false;
};

// Adds the addresses the datagram gives for exactly the asked name (ASCII case and one
// trailing dot ignored), whatever its id: each new one at the front, the hub-internal
// 169.254.100.100 and 192.168.210.1 at the end and only when allowed, none twice. Every
// entry is a TCP address with the request's port; a link-local IPv6 one is scoped to
// `arrivalInterface`, the index of the interface the datagram came in on (0: unknown), as it
// can only be reached through that link. Returns whether one was added.
bool addResolvedAddresses(const std::uint8_t* message, std::size_t length,
                          const LiteResolveRequest& request, unsigned arrivalInterface,
                          std::vector<ResolvedAddress>& addresses);
