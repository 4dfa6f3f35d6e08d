#pragma once
#include <cstdint>

#include "../SerializableFields.h"

// One keep-alive round trip of a connection. Written without an eventId.
class ConnectionLatencyStatisticPayload : public SerializableFields<ConnectionLatencyStatisticPayload, false> {
 public:
  static constexpr const char* kElementName = "ConnectionLatencyStatisticPayload";
  std::uint16_t connectionId = 0;
  float latency = 0;  // milliseconds
  wxString connectionName;
  template <class Self, class Io>
  static void describe(Self& self, Io& io) {
    io.number("connectionId", self.connectionId);
    io.real("latency", self.latency);
    io.text("connectionName", self.connectionName);
  }
};
