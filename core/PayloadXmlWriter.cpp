#include "PayloadXmlWriter.h"

#include "ReplacementCharacters.h"

PayloadXmlWriter::PayloadXmlWriter(const char* elementName, int eventId, bool withEventId)
    : printer(nullptr, false, 0) {
  printer.OpenElement(elementName);
  if (withEventId) printer.PushAttribute("eventId", wxString::Format("%d", eventId).utf8_str());
}

void PayloadXmlWriter::number(const char* name, std::uint32_t value) {
  printer.PushAttribute(name, wxString::Format("%u", value).utf8_str());
}

void PayloadXmlWriter::signedNumber(const char* name, std::int32_t value) {
  printer.PushAttribute(name, wxString::Format("%d", value).utf8_str());
}

void PayloadXmlWriter::real(const char* name, float value) {
  // Formatted by hand rather than by the current locale's rules: the reader parses ".".
  char buffer[64];
  snprintf(buffer, sizeof buffer, "%f", static_cast<double>(value));
  printer.PushAttribute(name, buffer);
}

void PayloadXmlWriter::flag(const char* name, bool value) {
  printer.PushAttribute(name, value ? "true" : "false");
}

void PayloadXmlWriter::text(const char* name, const wxString& value) {
  // Encoded as it is, a character without a UTF-8 form would empty the whole value.
  printer.PushAttribute(name, utf8WithReplacementCharacters(value).c_str());
}

wxString PayloadXmlWriter::finish() {
  printer.CloseElement();
  return wxString::FromUTF8(printer.CStr(), static_cast<size_t>(printer.CStrSize() - 1));
}
