/*
 * Finds the cut in one walk that stops at either bound.
 */
#include "ShownMessageText.h"

wxString shownMessageText(const wxString& message) {
  std::size_t end = 0;
  std::size_t lines = 1;
  for (auto it = message.begin(); it != message.end(); ++it, ++end) {
    if (end == kShownCharacters) break;
    // The 40th line break stops the walk and is cut.
    if (*it == '\n' && ++lines > kShownLines) break;
  }
  if (end == message.length()) return message;
  return message.Left(end) + wxString::FromUTF8("\xE2\x80\xA6");
}
