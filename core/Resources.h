#pragma once
#include <wx/string.h>

// The files built into the program, by exact name: the language table and the licence as
// UTF-8 text, the layout file and the images one character per byte (ISO-8859-1), so
// the text gives back the embedded bytes. Empty for a name the program does not carry.
// The desktop program carries every file; the headless program only "language.txt".
wxString GetResource(const wxString& name);
