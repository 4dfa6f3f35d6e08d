#pragma once
#include <wx/string.h>

#include <string>

// For what is shown or logged rather than stored: the text with every code point that has
// no UTF-8 form (beyond U+10FFFF, or a surrogate) replaced by U+FFFD. A log record, an
// answer or a document then keeps the rest of its text; encoded as it was, wxWidgets gives
// an empty buffer for the whole of it (or, for a surrogate, bytes that are not UTF-8).
// What is stored (settings, certificates, passwords) is refused instead, through
// utf8FromText.
wxString withReplacementCharacters(const wxString& text);

// The UTF-8 bytes of withReplacementCharacters(text); never fails.
std::string utf8WithReplacementCharacters(const wxString& text);
