#pragma once
#include <cstdint>
#include <tinyxml2.h>
#include <wx/string.h>

// Writes one payload element. Attribute order is the call order, which is part of the
// external form: the service front end compares element texts character for character.
class PayloadXmlWriter {
 public:
  PayloadXmlWriter(const char* elementName, int eventId, bool withEventId);

  void number(const char* name, std::uint32_t value);  // "%u"
  void hubNumber(const char* name, std::uint32_t value) { number(name, value); }
  void signedNumber(const char* name, std::int32_t value);  // "%d"
  void real(const char* name, float value);                 // "%f"
  void flag(const char* name, bool value);                  // "true" / "false"
  void text(const char* name, const wxString& value);

  // Closes the element and returns the whole text, final line feed included.
  wxString finish();

 private:
  tinyxml2::XMLPrinter printer;
};
