#pragma once
// One datagram as a responder's socket received it.
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <vector>

struct MdnsDatagram {
  std::vector<std::uint8_t> bytes;
  sockaddr_storage source{};
  socklen_t sourceLength = 0;
  unsigned interfaceIndex = 0;  // where it arrived
  std::chrono::steady_clock::time_point received;
};
