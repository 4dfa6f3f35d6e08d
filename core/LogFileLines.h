#pragma once
// What the log text shows of one log file: its newest lines within a bound, read backwards
// from the end a piece at a time. A line longer than its own bound (one record the size of a
// hub's largest message) keeps its beginning, the time stamp and level, and says how much of
// it was cut; it never pushes the lines around it out of the text. When older lines do not
// fit, a first line says how many bytes of them were left out. The file may have been written
// by something else and be of any size: memory stays within the bounds and one piece.
//
// Any thread; no shared state.
#include <wx/string.h>

#include <cstddef>

struct LogTextBounds {
  // The most bytes of the file that are shown, cut lines counted by what they keep.
  std::size_t maxBytes;
  // The most bytes shown of one line.
  std::size_t longestLine;
};

// The newest lines of the open file, decoded as textFromBytes decodes a whole file when
// nothing was left out or cut. Empty when the file is empty or cannot be read. The
// descriptor's own offset is not used (a log still appending through it is undisturbed).
wxString newestLogLines(int descriptor, const LogTextBounds& bounds);
