#pragma once
#include <cstdint>

#include "../SerializableFields.h"

// One text: a hub identifier for the known-hub events 27 and 28.
class StringPayload : public SerializableFields<StringPayload> {
 public:
  static constexpr const char* kElementName = "StringPayload";
  wxString string;
  template <class Self, class Io>
  static void describe(Self& self, Io& io) {
    io.text("string", self.string);
  }
};
