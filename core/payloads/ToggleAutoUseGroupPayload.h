/*
 * Carries a group number, its connection, a state and three texts about the hub, which describe
 * names one by one to an Io object.
 */
#pragma once
#include <cstdint>

#include "../SerializableFields.h"

// A group whose autoconnect setting is to be switched, with its state in the model.
class ToggleAutoUseGroupPayload : public SerializableFields<ToggleAutoUseGroupPayload> {
 public:
  static constexpr const char* kElementName = "ToggleAutoUseGroupPayload";
  wxString serverSerial;
  wxString serverName;
  wxString serverInterfaceName;
  std::uint32_t group = 0;
  std::uint16_t connectionId = 0;
  std::uint8_t state = 0;
  template <class Self, class Io>
  static void describe(Self& self, Io& io) {
    io.text("serverSerial", self.serverSerial);
    io.text("serverName", self.serverName);
    io.text("serverInterfaceName", self.serverInterfaceName);
    // Goes through number, whereas QualifiedGroupPayload hands its group to hubNumber.
    io.number("group", self.group);
    io.number("connectionId", self.connectionId);
    io.number("state", self.state);
  }
};
