#pragma once
#include <cstdint>

#include "../SerializableFields.h"

// A power cycle of a device's whole group (type 1) or of its port (type 2).
class PowerCyclePayload : public SerializableFields<PowerCyclePayload> {
 public:
  static constexpr const char* kElementName = "PowerCyclePayload";
  std::uint32_t address = 0;
  std::uint16_t connectionId = 0;
  std::uint32_t powerCycleType = 0;
  template <class Self, class Io>
  static void describe(Self& self, Io& io) {
    io.hubNumber("address", self.address);
    io.number("connectionId", self.connectionId);
    io.hubNumber("powerCycleType", self.powerCycleType);
  }
};
