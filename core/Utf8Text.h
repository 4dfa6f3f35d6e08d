#pragma once
#include <wx/string.h>

#include <optional>
#include <string>
#include <string_view>

// Every text that comes from outside (a hub, a command request, a file, the network) is
// decoded here and every text that leaves is encoded here. The decoder takes only
// well-formed UTF-8, so no text inside holds a code point that UTF-8 cannot carry back out:
// wxWidgets' own decoder takes sequences beyond U+10FFFF and surrogates, whose encoding
// then fails into an empty buffer.

// Whether the bytes are well-formed UTF-8: scalar values up to U+10FFFF, no surrogates, no
// overlong forms, no cut sequence.
bool isWellFormedUtf8(std::string_view bytes);

// The bytes as text when they are well-formed UTF-8; nothing otherwise.
std::optional<wxString> textFromUtf8(std::string_view bytes);

// The bytes as text when they are well-formed UTF-8; the empty text otherwise.
wxString textFromUtf8OrEmpty(std::string_view bytes);

// For text that is only shown: the bytes as text, with U+FFFD for each byte that begins no
// well-formed sequence.
wxString textFromUtf8WithReplacement(std::string_view bytes);

// Whether the character is a Unicode scalar value, and so has a UTF-8 form.
bool hasUtf8Form(wxUniChar character);

// Whether every character of the text has a UTF-8 form.
bool isUnicodeText(const wxString& text);

// The text's UTF-8 bytes; nothing when it holds a code point without a UTF-8 form.
std::optional<std::string> utf8FromText(const wxString& text);
