/*
 * Decodes system bytes by one of two routes, chosen on each call from the current character
 * locale. textFromSystem is the strict decoder, and the shown variants turn to replacement
 * characters when it refuses. notTextReason uses that fallback, so it can print the very bytes
 * that were refused.
 */
#include "SystemText.h"

#include <langinfo.h>
#include <wx/strconv.h>

#include <clocale>
#include <cstdlib>
#include <cstring>

#include "Utf8Text.h"

bool characterLocaleIsPlain() {
  // A null second argument only asks for the current locale and changes nothing.
  const char* name = std::setlocale(LC_CTYPE, nullptr);
  return name && (std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0);
}

std::optional<wxString> textFromSystem(std::string_view bytes) {
  if (characterLocaleIsPlain()) return textFromUtf8(bytes);
  // Empty input is a valid empty text, so it is answered before a null buffer can mean failure.
  if (bytes.empty()) return wxString();
  // The C library's UTF-8 decoder takes values past U+10FFFF, hence the last check.
  const wxWCharBuffer wide = wxConvLibc.cMB2WC(bytes.data(), bytes.size(), nullptr);
  if (!wide.data()) return std::nullopt;
  const wxString text(wide);
  if (!isUnicodeText(text)) return std::nullopt;
  return text;
}

wxString shownTextFromSystem(std::string_view bytes) {
  if (const std::optional<wxString> text = textFromSystem(bytes)) return *text;
  return textFromUtf8WithReplacement(bytes);
}

std::optional<wxString> shownEnvironmentText(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return shownTextFromSystem(value);
}

std::optional<wxString> environmentText(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return textFromSystem(value);
}

wxString notTextReason(const wxString& what, std::string_view bytes) {
  const wxString encoding = characterLocaleIsPlain() ? "UTF-8" : nl_langinfo(CODESET);
  return wxString::Format("%s is not valid %s text: %s", what, encoding,
                          shownTextFromSystem(bytes));
}
