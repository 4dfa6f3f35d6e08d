#pragma once
#include <cstdint>

#include "../SerializableFields.h"

// The wanted Wayspot setting of the hub with this serial.
class ToggleWayspotPayload : public SerializableFields<ToggleWayspotPayload> {
 public:
  static constexpr const char* kElementName = "ToggleWayspotPayload";
  bool on = false;
  wxString serverSerial;
  template <class Self, class Io>
  static void describe(Self& self, Io& io) {
    io.text("serverSerial", self.serverSerial);
    io.flag("on", self.on);
  }
};
