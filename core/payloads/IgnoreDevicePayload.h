#pragma once
#include <cstdint>

#include "../SerializableFields.h"

// A device type that the hub of one connection is to ignore.
class IgnoreDevicePayload : public SerializableFields<IgnoreDevicePayload> {
 public:
  static constexpr const char* kElementName = "IgnoreDevicePayload";
  std::uint16_t idVendor = 0;
  std::uint16_t idProduct = 0;
  std::uint16_t connectionId = 0;
  template <class Self, class Io>
  static void describe(Self& self, Io& io) {
    io.number("idVendor", self.idVendor);
    io.number("idProduct", self.idProduct);
    io.number("connectionId", self.connectionId);
  }
};
