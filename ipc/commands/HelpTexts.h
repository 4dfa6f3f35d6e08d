#pragma once
// The answers of "HELP" and "HELP EXAMPLES": fixed texts for a person at the command line.
// Pure.
#include <wx/string.h>

#include "engine/LocalApplication.h"

// The command table; the headless program lists "STOP" where the desktop program lists
// "EXIT".
wxString helpText(LocalApplication::Parts::Variant variant);
wxString helpExamplesText();
