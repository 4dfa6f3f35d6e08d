#include "LocalEncoding.h"

#include "ReplacementCharacters.h"

std::string toLocalEncoding(const wxString& text) {
  // A character that UTF-8 cannot carry would leave nothing of the text in either form.
  const wxString shown = withReplacementCharacters(text);
  const wxScopedCharBuffer local = shown.mb_str(wxConvLibc);
  if (local.length() > 0 || shown.empty()) return std::string(local.data(), local.length());
  return utf8WithReplacementCharacters(shown);
}
