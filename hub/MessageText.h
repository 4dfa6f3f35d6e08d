#pragma once
#include <wx/string.h>

#include <cstddef>
#include <cstdint>

// Fixed-width text fields of hub messages: zero-padded, ending at the first zero byte and
// never past the field.

// UTF-8, strictly: a field that is not valid UTF-8 reads as the empty text.
wxString readUtf8Field(const std::uint8_t* field, std::size_t width);
// Read as this computer's own texts are (textFromSystem): the locale's conversion, and UTF-8
// in the C and POSIX locales, whose conversion knows only ASCII, so that a daemon started
// without LANG reads a hub's "Zähler" as a desktop does rather than as nothing. Empty when it
// cannot be decoded or gives a code point that is not a Unicode scalar value.
wxString readLocaleField(const std::uint8_t* field, std::size_t width);
// Writes the UTF-8 bytes zero-padded, cut so that the field's last byte stays zero.
void writeUtf8Field(std::uint8_t* field, std::size_t width, const wxString& text);
