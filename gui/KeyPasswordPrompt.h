#pragma once
// The desktop's question for the client key's password: a modal masked entry without a
// parent, with `prompt` as its message. What was typed when OK ended it, else empty (Cancel,
// the close box, or the exit ending it). Main thread.
#include <wx/string.h>

wxString askKeyPassword(const wxString& prompt);
