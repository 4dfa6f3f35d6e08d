#pragma once
#include <cstdint>
#include <wx/string.h>

// The decimal number at the start of the text as strtol reads it (leading blanks and a
// sign allowed, trailing characters ignored); 0 without digits; clamped to 32 bits.
int toInt(const wxString& text);

// The unsigned decimal number at the start of the text as strtoul reads it, cut to
// 32 bits; 0 without digits.
std::uint32_t toUnsigned32(const wxString& text);
