#pragma once
// Names and TXT strings arrive as bytes; hubs send ASCII, other senders anything.
#include <wx/string.h>

#include <string>

// Up to the first NUL, as strict UTF-8: bytes that are not well-formed UTF-8 read as the
// empty text, as a hub's own text fields do.
wxString liteWireText(const std::string& bytes);
