#pragma once
#include <cstdint>

#include "../SerializableFields.h"

// A hub's host name or address and its TCP port (known and hidden hubs).
class HostPortPayload : public SerializableFields<HostPortPayload> {
 public:
  static constexpr const char* kElementName = "HostPortPayload";
  wxString host;
  std::int32_t port = 0;
  template <class Self, class Io>
  static void describe(Self& self, Io& io) {
    io.text("host", self.host);
    io.signedNumber("port", self.port);
  }
};
