#pragma once
#include <string>
#include <wx/string.h>

// The text in the C library's multibyte encoding, for the terminal and the system log.
// Where the locale cannot express it, the UTF-8 bytes are written rather than nothing.
std::string toLocalEncoding(const wxString& text);
