#pragma once
#include <cstdint>

#include "../SerializableFields.h"

// An event without a value that still crosses the command socket.
class EmptyPayload : public SerializableFields<EmptyPayload> {
 public:
  static constexpr const char* kElementName = "EmptyPayload";

  template <class Self, class Io>
  static void describe(Self& self, Io& io) {
    (void)self;
    (void)io;
  }
};
