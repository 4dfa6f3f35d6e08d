#pragma once
#include <cstdint>

#include "../SerializableFields.h"

// A hub, by "name:port" and by serial, and the new local name to store for it.
class RenameServerPayload : public SerializableFields<RenameServerPayload> {
 public:
  static constexpr const char* kElementName = "RenameServerPayload";
  wxString hostnameColonPort;
  wxString serverSerial;
  wxString serverName;
  template <class Self, class Io>
  static void describe(Self& self, Io& io) {
    io.text("hostnameColonPort", self.hostnameColonPort);
    io.text("serverSerial", self.serverSerial);
    io.text("serverName", self.serverName);
  }
};
