#include "LiteWireText.h"

wxString liteWireText(const std::string& bytes) {
  // A NUL ends the text, as it always did for these strings.
  const std::string text = bytes.substr(0, bytes.find('\0'));
  const wxString unicode = wxString::FromUTF8(text.data(), text.size());
  if (unicode.empty() && !text.empty()) return wxString::From8BitData(text.data(), text.size());
  return unicode;
}
