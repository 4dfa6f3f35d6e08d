#include "ReplacementCharacters.h"

#include "Utf8Text.h"

namespace {

const wxUniChar kReplacementCharacter(0xFFFDu);

}  // namespace

wxString withReplacementCharacters(const wxString& text) {
  if (isUnicodeText(text)) return text;
  wxString replaced;
  replaced.reserve(text.length());
  for (const wxUniChar character : text) {
    replaced += hasUtf8Form(character) ? character : kReplacementCharacter;
  }
  return replaced;
}

std::string utf8WithReplacementCharacters(const wxString& text) {
  // Nothing is left without a UTF-8 form, so the encoding cannot fail.
  return utf8FromText(withReplacementCharacters(text)).value_or(std::string());
}
