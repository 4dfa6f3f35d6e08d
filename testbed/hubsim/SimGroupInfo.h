#pragma once
// Every field of a group information message. `length` 221 gives the short form, whose flags
// sit right after the group number; 222 or more the long form, whose flags come last.
#include <cstdint>
#include <string>

#include "testbed/hubsim/SimIdentifiers.h"

struct SimGroupInfo {
  std::uint8_t group = 0;
  std::uint8_t flags = 1;  // bit 0: offered, bit 1: in use, bit 2: extended
  SimUuid boundConnectionUuid{};
  SimIpv4 boundConnectionIp{};
  SimIpv6 boundConnectionIp6{};
  std::string boundClientHostname;
  std::string nickname;
  std::string clientId;
  std::uint32_t portmask = 0;
  std::uint8_t hideClientInfo = 0;
  std::uint32_t length = 222;
};
