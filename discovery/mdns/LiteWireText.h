#pragma once
// Names and TXT strings arrive as bytes; hubs send ASCII, other senders anything.
#include <wx/string.h>

#include <string>

// Up to the first NUL: UTF-8 when valid, else one character per byte, so no text is lost.
wxString liteWireText(const std::string& bytes);
