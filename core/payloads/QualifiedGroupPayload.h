#pragma once
#include <cstdint>

#include "../SerializableFields.h"

// One group of one hub connection; the engine uses the low 8 bits of the group.
class QualifiedGroupPayload : public SerializableFields<QualifiedGroupPayload> {
 public:
  static constexpr const char* kElementName = "QualifiedGroupPayload";
  std::uint32_t group = 0;
  std::uint16_t connectionId = 0;
  template <class Self, class Io>
  static void describe(Self& self, Io& io) {
    io.hubNumber("group", self.group);
    io.number("connectionId", self.connectionId);
  }
};
