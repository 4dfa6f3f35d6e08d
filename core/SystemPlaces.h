#pragma once
#include <wx/string.h>

#include <optional>

// The folders the program takes from the system (the home, the working folder, the
// documents and temporary folders) and the paths typed on its command line, their names
// read as system text (SystemText). The framework reads HOME and the other variables
// through the C library's conversion alone, which in the C locale cannot read "Jürgen", and
// then quietly takes the user database's home instead: the settings would go to another
// folder. Here a name that cannot be read is said (whyNot), never swapped for another
// folder. Any thread, once the program has set its locale.

// The home folder: HOME, or when it is unset or empty the user database's entry of this
// user ("/" when it has none).
std::optional<wxString> homeFolder(wxString& whyNot);

// The working folder.
std::optional<wxString> workingFolder(wxString& whyNot);

// The path with "." and ".." resolved and made absolute against the working folder; a
// leading "~/" or "~user/" stands for that home folder. Only what the path needs is read: an
// absolute path needs no working folder.
std::optional<wxString> absolutePath(const wxString& path, wxString& whyNot);

// absolutePath of the text with its environment variables ($NAME, ${NAME} and $(NAME)) put
// in. A variable that is not set stays as typed, and a backslash keeps a "$" or "%" that
// follows it as it is.
std::optional<wxString> expandedPath(const wxString& typed, wxString& whyNot);

// The user's documents folder: the XDG_DOCUMENTS_DIR of the file user-dirs.dirs in
// XDG_CONFIG_HOME (else ~/.config) when it names a folder that exists, else the home folder.
std::optional<wxString> documentsFolder(wxString& whyNot);

// The temporary folder: the first of TMPDIR, TMP and TEMP that names a folder that exists
// (without separators at its end), else /tmp, else ".".
wxString temporaryFolder();
