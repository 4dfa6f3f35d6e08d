#pragma once
// What a message box or a row of the collected messages shows of a message: a hub may send
// a text of megabytes or thousands of lines, which no window can lay out in reasonable time
// nor a person read. The log keeps the whole text; the window shows its start, cut at
// kShownCharacters characters or kShownLines lines, whichever comes first, and ended by an
// ellipsis when anything was cut.
#include <wx/string.h>

#include <cstddef>

inline constexpr std::size_t kShownCharacters = 4096;
inline constexpr std::size_t kShownLines = 40;

wxString shownMessageText(const wxString& message);
