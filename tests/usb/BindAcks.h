#pragma once
// Device bind acknowledgements as a hub sends them, for the driver's tests.
#include <algorithm>
#include <string>

#include "hub/HubMessage.h"
#include "testbed/hubsim/SimHubMessages.h"

namespace bindacks {

inline MessageBuffer toMessage(const simhub::Bytes& bytes) {
  MessageBuffer message(new std::uint8_t[bytes.size()]);
  std::copy(bytes.begin(), bytes.end(), message.get());
  return message;
}

inline MessageBuffer bindAck(std::uint32_t address, std::int8_t speed, const std::string& name = "Disk") {
  SimDeviceInfo device;
  device.address = address;
  device.speed = speed;
  device.product = name;
  return toMessage(simhub::deviceBindAck(0, device));
}

// Two configurations whose endpoint 0x81 is bulk in the first and interrupt in the second.
inline MessageBuffer bindAckWithEndpoints(std::uint32_t address) {
  MessageBuffer message = bindAck(address, 2);
  std::uint8_t* configuration = message.get() + 38 + 18;
  for (std::uint8_t value : {1, 2}) {
    const std::uint8_t bytes[] = {9, 2, 25, 0, 1, value, 0, 0x80, 50,   // configuration
                                  9, 4, 0, 0, 1, 8, 6, 80, 0,           // interface
                                  7, 5, 0x81, std::uint8_t(value == 1 ? 2 : 3), 0, 2, 0};
    std::copy(std::begin(bytes), std::end(bytes), configuration);
    configuration += sizeof bytes;
  }
  return message;
}

}  // namespace bindacks
