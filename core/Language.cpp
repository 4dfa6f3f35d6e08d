#include "Language.h"

#include <wx/tokenzr.h>

#include "Resources.h"

namespace {

wxString currentLanguage;

// What texts are in until a language is chosen: the log target is made, and may have a
// failure to tell, before the settings that name the language are read.
constexpr const char* kBuiltInLanguage = "EN-US";

bool isKeyCharacter(wxUniChar c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Replaces `key` only where it is a whole key, so "USE_MENU_ITEM" cannot rewrite a part
// of "DEVICE_IN_USE_MENU_ITEM".
void replaceWholeKey(wxString& text, const wxString& key, const wxString& value) {
  size_t from = 0;
  for (;;) {
    const size_t at = text.find(key, from);
    if (at == wxString::npos) return;
    const size_t end = at + key.length();
    const bool whole = (at == 0 || !isKeyCharacter(text[at - 1])) &&
                       (end == text.length() || !isKeyCharacter(text[end]));
    if (whole) {
      text.replace(at, key.length(), value);
      from = at + value.length();
    } else {
      from = at + 1;
    }
  }
}

}  // namespace

const wxString& languageTable() {
  static const wxString table = GetResource("language.txt");
  return table;
}

void setLanguage(const wxString& languageCode) { currentLanguage = languageCode; }

wxString translate(const wxString& key) {
  const wxString& table = languageTable();
  const wxString language = currentLanguage.empty() ? wxString(kBuiltInLanguage) : currentLanguage;
  const size_t sectionStart = table.find(language);
  if (sectionStart == wxString::npos) return key;
  // The section ends at the first following line without "=" (its closing empty line).
  size_t sectionEnd = table.find('\n', sectionStart);
  while (sectionEnd != wxString::npos) {
    const size_t next = table.find('\n', sectionEnd + 1);
    const wxString line = table.substr(sectionEnd + 1, next == wxString::npos
                                                           ? wxString::npos
                                                           : next - sectionEnd - 1);
    if (!line.Contains("=")) break;
    sectionEnd = next;
  }
  const wxString section = table.substr(sectionStart, sectionEnd == wxString::npos
                                                          ? wxString::npos
                                                          : sectionEnd - sectionStart + 1);
  const size_t keyAt = section.find("\n" + key + "\t");
  if (keyAt == wxString::npos) return key;
  const size_t equals = section.find('=', keyAt);
  if (equals == wxString::npos) return key;
  const size_t lineEnd = section.find('\n', equals);
  if (lineEnd == wxString::npos) return key;
  wxString text = section.substr(equals + 1, lineEnd - equals - 1);
  text.Replace("\\n", "\n");
  return text;
}

wxString translateAll(const wxString& text) {
  wxString result = text;
  wxStringTokenizer lines(languageTable(), "\r\n", wxTOKEN_RET_EMPTY_ALL);
  bool inSection = false;
  while (lines.HasMoreTokens()) {
    const wxString line = lines.GetNextToken();
    if (!inSection) {
      inSection = !currentLanguage.empty() && line == currentLanguage;
      continue;
    }
    if (!line.Contains("=")) break;
    wxString key = line.BeforeFirst('=');
    wxString value = line.AfterFirst('=');
    replaceWholeKey(result, key.Trim(true).Trim(false), value.Trim(true).Trim(false));
  }
  return result;
}
