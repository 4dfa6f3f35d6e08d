#include "PayloadXmlReader.h"

#include <cstdlib>
#include <string_view>

#include "TextHelpers.h"

PayloadXmlReader::PayloadXmlReader() : document(true, tinyxml2::PRESERVE_WHITESPACE) {}

bool PayloadXmlReader::load(const wxString& xml) {
  const wxScopedCharBuffer utf8 = xml.utf8_str();
  if (document.Parse(utf8.data(), utf8.length()) != tinyxml2::XML_SUCCESS) return false;
  element = document.FirstChildElement();
  return element != nullptr;
}

const char* PayloadXmlReader::elementName() const { return element ? element->Name() : ""; }

const char* PayloadXmlReader::attribute(const char* name) const {
  const char* value = element ? element->Attribute(name) : nullptr;
  return value ? value : "";
}

int PayloadXmlReader::toIntAttribute(const char* name) const {
  return toInt(wxString::FromUTF8(attribute(name)));
}

int PayloadXmlReader::eventId() const { return toIntAttribute("eventId"); }

void PayloadXmlReader::hubNumber(const char* name, std::uint32_t& field) const {
  field = toUnsigned32(wxString::FromUTF8(attribute(name)));
}

void PayloadXmlReader::signedNumber(const char* name, std::int32_t& field) const {
  field = toIntAttribute(name);
}

void PayloadXmlReader::real(const char* name, float& field) const {
  const char* text = attribute(name);
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  field = end == text ? 0.0f : static_cast<float>(value);
}

void PayloadXmlReader::flag(const char* name, bool& field) const {
  field = std::string_view(attribute(name)) == "true";
}

void PayloadXmlReader::text(const char* name, wxString& field) const {
  field = wxString::FromUTF8(attribute(name));
}
