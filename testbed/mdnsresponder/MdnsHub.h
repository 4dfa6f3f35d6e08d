#pragma once
// One hub as the responder announces it: the service instance <instanceName>._remoxa._tcp.local.
// on host <hostName>.local.
#include <cstdint>
#include <string>
#include <vector>

struct MdnsHub {
  std::string instanceName;  // one label: 1 to 63 bytes, dots allowed
  std::string hostName;      // one label: 1 to 63 bytes, no dot
  std::uint16_t port = 18574;
  std::string serial;  // the TXT record's string is "SN=" and this, at most 252 bytes
  std::vector<std::string> ipv4Addresses;  // numeric, such as 10.77.0.2
  std::vector<std::string> ipv6Addresses;  // numeric, such as fe80::2
};
