#pragma once
#include <wx/string.h>

#include <optional>
#include <string_view>

// Text the program takes from the system rather than from a peer: its own arguments, the
// environment, the host name. The C and POSIX locales' conversion knows only ASCII, and
// wxWidgets reads each byte past it as a character of its own, so a script run without
// LANG (cron, a systemd unit) would have "Jürgen" stored as "JÃ¼rgen". There the bytes are
// read as UTF-8, as the answers are written; any other locale keeps its own conversion.
// Neither road lets through a code point that UTF-8 cannot carry back out. Any thread,
// once the program has set its locale.

// Whether the character type is the C or POSIX locale.
bool characterLocaleIsPlain();

// The bytes as text; nothing when they cannot be decoded.
std::optional<wxString> textFromSystem(std::string_view bytes);

// For text that is only shown (a report, a message): the same, with U+FFFD where the bytes
// cannot be decoded.
wxString shownTextFromSystem(std::string_view bytes);

// The environment variable as shown text; nothing when it is not set.
std::optional<wxString> shownEnvironmentText(const char* name);

// The environment variable as text; nothing when it is not set or cannot be decoded.
std::optional<wxString> environmentText(const char* name);

// Why the bytes that `what` names are refused: "<what> is not valid UTF-8 text: <the bytes
// shown>", naming the locale's own encoding outside the C and POSIX locales.
wxString notTextReason(const wxString& what, std::string_view bytes);
