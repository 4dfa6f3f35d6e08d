/*
 * Parses a payload text into a document and converts attributes of its first element on request. A
 * successful load comes first; every typed read then goes through one lookup that turns a missing
 * attribute into empty text.
 */
#include "PayloadXmlReader.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "TextHelpers.h"
#include "Utf8Text.h"

PayloadXmlReader::PayloadXmlReader() : document(true, tinyxml2::PRESERVE_WHITESPACE) {}

bool PayloadXmlReader::load(const wxString& xml) {
  const std::optional<std::string> utf8 = utf8FromText(xml);
  if (!utf8 || document.Parse(utf8->data(), utf8->size()) != tinyxml2::XML_SUCCESS) return false;
  // Points into the document, so it holds only until the next load.
  element = document.FirstChildElement();
  return element != nullptr;
}

const char* PayloadXmlReader::elementName() const { return element ? element->Name() : ""; }

const char* PayloadXmlReader::attribute(const char* name) const {
  // Never gives null, which strtod and string_view below could not take.
  const char* value = element ? element->Attribute(name) : nullptr;
  return value ? value : "";
}

int PayloadXmlReader::toIntAttribute(const char* name) const {
  return toInt(textFromUtf8OrEmpty(attribute(name)));
}

int PayloadXmlReader::eventId() const { return toIntAttribute("eventId"); }

void PayloadXmlReader::hubNumber(const char* name, std::uint32_t& field) const {
  field = toUnsigned32(textFromUtf8OrEmpty(attribute(name)));
}

void PayloadXmlReader::signedNumber(const char* name, std::int32_t& field) const {
  field = toIntAttribute(name);
}

void PayloadXmlReader::real(const char* name, float& field) const {
  const char* text = attribute(name);
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  // No digits read leaves end at the start and gives 0; "12x" gives 12.
  field = end == text ? 0.0f : static_cast<float>(value);
}

void PayloadXmlReader::flag(const char* name, bool& field) const {
  // Exact comparison: "TRUE" and "1" give false.
  field = std::string_view(attribute(name)) == "true";
}

void PayloadXmlReader::text(const char* name, wxString& field) const {
  field = textFromUtf8OrEmpty(attribute(name));
}
