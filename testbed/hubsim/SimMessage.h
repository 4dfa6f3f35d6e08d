#pragma once
// One message as the simulator received it from the client.
#include <chrono>
#include <cstdint>
#include <vector>

struct SimMessage {
  std::vector<std::uint8_t> bytes;  // the whole message, header included
  std::uint8_t type() const;
  std::uint32_t address() const;
  std::uint32_t length() const;
  std::uint32_t requestTag() const;
  std::uint32_t compressedSize = 0;  // as the frame said: 0 = sent raw
  std::chrono::steady_clock::time_point receivedAt;
};
