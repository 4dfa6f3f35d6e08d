#pragma once
#include <cstdint>

#include "../SerializableFields.h"

// A hub whose autoconnect setting is to be switched; the device fields are 0 in the
// engine's own hub-wide request.
class ToggleAutoUsePayload : public SerializableFields<ToggleAutoUsePayload> {
 public:
  static constexpr const char* kElementName = "ToggleAutoUsePayload";
  wxString serverSerial;
  wxString serverName;
  wxString serverInterfaceName;
  std::uint16_t idProduct = 0;
  std::uint16_t idVendor = 0;
  std::uint32_t address = 0;
  std::uint16_t connectionId = 0;
  std::uint8_t state = 0;
  template <class Self, class Io>
  static void describe(Self& self, Io& io) {
    io.text("serverSerial", self.serverSerial);
    io.text("serverName", self.serverName);
    io.text("serverInterfaceName", self.serverInterfaceName);
    io.number("idProduct", self.idProduct);
    io.number("idVendor", self.idVendor);
    io.hubNumber("address", self.address);
    io.number("connectionId", self.connectionId);
    io.number("state", self.state);
  }
};
