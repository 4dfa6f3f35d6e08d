#pragma once
#include <cstdint>
#include <unordered_map>
#include <vector>

// One device attached to a port of the kernel's virtual host controller, with what the relay
// needs to know of it: the descriptors its hub sent at binding (the device descriptor, then
// every configuration with its interfaces and endpoints), its current configuration and the
// pipe types of the endpoints already looked up in that configuration.
struct AttachedDevice {
  static constexpr std::size_t kDescriptorBytes = 65553;

  int port = 0;
  std::vector<std::uint8_t> descriptors = std::vector<std::uint8_t>(kDescriptorBytes);
  std::int32_t configuration = 1;
  std::unordered_map<std::uint8_t, std::uint8_t> endpointTypes;
};
