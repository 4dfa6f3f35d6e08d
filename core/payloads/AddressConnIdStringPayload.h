#pragma once
#include <cstdint>

#include "../SerializableFields.h"

// A device (or a group number, for a group nickname) of one connection and a text:
// a nickname, a device password or the device's local USB path.
class AddressConnIdStringPayload : public SerializableFields<AddressConnIdStringPayload> {
 public:
  static constexpr const char* kElementName = "AddressConnIdStringPayload";
  std::uint32_t address = 0;
  std::uint16_t connectionId = 0;
  wxString string;
  template <class Self, class Io>
  static void describe(Self& self, Io& io) {
    io.hubNumber("address", self.address);
    io.number("connectionId", self.connectionId);
    io.text("string", self.string);
  }
};
