#pragma once
#include <cstdint>
#include <tinyxml2.h>
#include <wx/string.h>

// Reads the attributes of the first element of a payload document. Every conversion is
// total: a missing or malformed attribute gives 0, false or the empty text.
class PayloadXmlReader {
 public:
  PayloadXmlReader();

  // False when the text does not parse or holds no element.
  bool load(const wxString& xml);
  // Text of the first element's "eventId" attribute converted as toInt does.
  int eventId() const;
  const char* elementName() const;

  // Numbers read as toInt reads them, cut to the field's width.
  template <class Field>
  void number(const char* name, Field& field) const {
    field = static_cast<Field>(toIntAttribute(name));
  }
  // Addresses, group numbers and power-cycle types: an unsigned decimal conversion.
  void hubNumber(const char* name, std::uint32_t& field) const;
  void signedNumber(const char* name, std::int32_t& field) const;
  void real(const char* name, float& field) const;
  void flag(const char* name, bool& field) const;
  void text(const char* name, wxString& field) const;

 private:
  const char* attribute(const char* name) const;
  int toIntAttribute(const char* name) const;

  tinyxml2::XMLDocument document;
  const tinyxml2::XMLElement* element = nullptr;
};
