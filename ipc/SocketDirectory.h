#pragma once
#include <wx/string.h>

#include <string>

// Prepares the directory that holds the command socket and the engine's lock file, which
// every user's engine and client share, and opens it. Nothing in it is ever followed:
// - missing: it is made (mode 0700 until its mode is set below);
// - a symbolic link or anything but a directory stands at the path: root removes it and
//   makes the directory; any other user refuses;
// - a directory owned by neither root nor this process's effective user: root takes it
//   over (chown to root through the opened descriptor); any other user refuses;
// - its owner then sets mode 01777, so every user may create entries and nobody but an
//   entry's owner may remove or replace it;
// - a non-root process in a root-owned directory that others may write refuses it unless
//   the sticky bit is set.
// Returns the directory's descriptor (O_DIRECTORY, close-on-exec; the caller closes it),
// or -1 with `error` set when refused or failed; a refusal removes nothing. Any thread.
int openSocketDirectory(const std::string& directory, wxString& error);
