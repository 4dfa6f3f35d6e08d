#pragma once
// Texts holding a code point that UTF-8 cannot carry, as wxWidgets' own decoder makes them
// from bytes it should refuse, and as a wxUniChar makes them. Encoded with utf8_str() the
// first and the last give an empty buffer; the surrogate gives bytes that are not UTF-8.
#include <wx/string.h>

#include <vector>

struct TextWithoutUtf8Form {
  const char* what;
  wxString text;  // "x", the code point, "y"
};

inline std::vector<TextWithoutUtf8Form> textsWithoutUtf8Form() {
  wxString beyond = "x";
  beyond += wxUniChar(0x110000u);
  beyond += "y";
  return {
      {"F4 90 80 80 through the lax decoder", wxString::FromUTF8("x\xF4\x90\x80\x80y")},
      {"a lone surrogate through the lax decoder", wxString::FromUTF8("x\xED\xA0\x80y")},
      {"U+110000 built directly", beyond},
  };
}

// What each of them becomes where it is shown or logged: its code point replaced.
inline const char* const kReplacedUtf8 = "x\xEF\xBF\xBDy";
