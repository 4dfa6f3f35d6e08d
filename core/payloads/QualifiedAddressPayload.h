/*
 * Pairs a device address with a connection id and names both, in that order, to the Io object
 * given to describe.
 */
#pragma once
#include <cstdint>

#include "../SerializableFields.h"

// One device of one hub connection.
class QualifiedAddressPayload : public SerializableFields<QualifiedAddressPayload> {
 public:
  static constexpr const char* kElementName = "QualifiedAddressPayload";
  std::uint32_t address = 0;
  std::uint16_t connectionId = 0;
  template <class Self, class Io>
  static void describe(Self& self, Io& io) {
    io.hubNumber("address", self.address);
    io.number("connectionId", self.connectionId);
  }
};
