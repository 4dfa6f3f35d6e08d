#pragma once
#include "PayloadXmlReader.h"
#include "PayloadXmlWriter.h"
#include "SerializablePayload.h"

// Gives a payload class its XML form from one field list. The class declares
//   static constexpr const char* kElementName;
//   template <class Self, class Io> static void describe(Self& self, Io& io);
// where describe() names every field in attribute order; the same list drives the writer
// and the reader, so the two directions cannot drift apart.
template <class Payload, bool kWithEventId = true>
class SerializableFields : public SerializablePayload {
 public:
  wxString serialize(int eventId) const override {
    PayloadXmlWriter writer(Payload::kElementName, eventId, kWithEventId);
    Payload::describe(static_cast<const Payload&>(*this), writer);
    return writer.finish();
  }

  bool deserialize(const wxString& xml) override {
    PayloadXmlReader reader;
    if (!reader.load(xml)) return false;
    Payload::describe(static_cast<Payload&>(*this), reader);
    return true;
  }
};
