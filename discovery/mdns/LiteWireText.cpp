#include "LiteWireText.h"

#include "core/Utf8Text.h"

wxString liteWireText(const std::string& bytes) {
  // A NUL ends the text, as it always did for these strings.
  return textFromUtf8OrEmpty(std::string_view(bytes).substr(0, bytes.find('\0')));
}
