#pragma once
#include <cstddef>
#include <cstdint>
#include <wx/string.h>

// Fixed-width text fields of hub messages: zero-padded, ending at the first zero byte and
// never past the field.

// UTF-8, strictly: a field that is not valid UTF-8 reads as the empty text.
wxString readUtf8Field(const std::uint8_t* field, std::size_t width);
// The C library's multibyte conversion of the current locale; empty when it fails or gives
// a code point that is not a Unicode scalar value.
wxString readLocaleField(const std::uint8_t* field, std::size_t width);
// Writes the UTF-8 bytes zero-padded, cut so that the field's last byte stays zero.
void writeUtf8Field(std::uint8_t* field, std::size_t width, const wxString& text);
