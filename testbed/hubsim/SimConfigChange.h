#pragma once
// Every field of a hub configuration change. `length` 169 ends before the Wayspot fields,
// 187 carries them.
#include <cstdint>
#include <string>

#include "testbed/hubsim/SimIdentifiers.h"

struct SimConfigChange {
  std::string serverName;
  std::string serverSerial;
  std::uint8_t wayspotAvailable = 0;
  std::uint8_t wayspotEnabled = 0;
  SimUuid wayspotId{};
  std::uint32_t length = 187;
};
