#pragma once
// Every field of the hub's login acknowledgement, as a test wants it sent. Texts are cut to
// their field; one that fills its field goes without a zero byte, as a careless hub might.
#include <cstdint>
#include <string>

#include "testbed/hubsim/SimIdentifiers.h"

struct SimLoginAck {
  std::uint8_t protocolVersion = 8;
  std::string serverName = "Simulated Hub";
  std::string serverSerial = "SIM-0001";
  SimUuid uuid{};
  std::uint8_t serverMajor = 4;
  std::uint8_t serverMinor = 0;
  std::uint8_t serverRevision = 2;
  std::uint8_t remoteAdmin = 0;
  std::string modelName = "Simulated Model";
  std::string interfaceName = "lo";
  std::uint8_t wayspotAvailable = 0;
  std::uint8_t wayspotEnabled = 0;
  SimUuid wayspotId{};
  std::uint32_t serverError = 0;
  std::string buildstring = "hubsim";
  std::uint32_t hubFlags = 0;
  std::uint32_t hubRxBufferSize = 0x900000;
  // The layout is cut to this payload length, or zero-padded up to it: 810 holds every field,
  // 802 to 809 hold all but the last two (809 parts of them), 801 is too short for a client.
  std::uint32_t length = 810;
};
