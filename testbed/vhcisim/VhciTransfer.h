#pragma once
// One request on a device's usbip connection and what came back for it.
#include <array>
#include <cstdint>
#include <vector>

#include "testbed/vhcisim/VhciWire.h"

struct VhciRequest {
  std::uint32_t direction = vhciwire::kDirectionIn;
  std::uint32_t ep = 0;
  std::uint32_t transferFlags = 0;
  std::int32_t inLength = 0;               // IN: the buffer offered; OUT: the data's size counts
  std::vector<std::uint8_t> outData;       // OUT only
  std::array<std::uint8_t, 8> setup{};     // endpoint 0 only
  std::int32_t interval = 0;
  std::vector<vhciwire::IsoPacket> isoPackets;  // empty: not isochronous

  std::int32_t bufferLength() const {
    return direction == vhciwire::kDirectionOut ? static_cast<std::int32_t>(outData.size())
                                                : inLength;
  }
};

// The status -19 (ENODEV) of a request that the detach of its port completed.
constexpr std::int32_t kStatusNoDevice = -19;

struct VhciCompletion {
  std::int32_t status = 0;
  std::int32_t actualLength = 0;
  std::int32_t startFrame = 0;
  std::int32_t errorCount = 0;
  std::vector<std::uint8_t> data;  // IN data
  std::vector<vhciwire::IsoPacket> isoPackets;
  // Place among all replies of the connection, from 1; 0 when no reply came (detach, unlink).
  std::uint64_t arrival = 0;
};
