#pragma once
// What the support archive leaves out of the texts it copies: a support engineer needs the
// shape of the settings and the environment, never the user's secrets.
#include <wx/string.h>

#include <cstddef>
#include <string>

// A copy of the settings file's text (all of it, as the settings store reads it) of at most
// maxBytes in UTF-8: its newest whole lines, without every line that the store takes for the
// saved device passwords ("/General/PresavedPasswords"). Lines, groups and names are read by
// the store's own reader, so that the two cannot disagree: a lone CR ends a line as a LF does,
// "[/General]" is the group General, "Presaved\Passwords" the entry PresavedPasswords. The
// passwords go before the copy is cut, so that no cut can leave a part of them.
wxString newestSettingsWithoutSavedPasswords(const wxString& settingsText, std::size_t maxBytes);

// The output of "env -0" (records ended by a NUL byte) as text of one record a line: the
// value of every variable whose name holds PASS, TOKEN, SECRET, KEY, CREDENTIAL or AUTH (in
// any case) written as "<redacted>", whole even when it spans lines, and the user part of
// every URL ("scheme://user:password@host") written as "<redacted>" too.
std::string withoutSecrets(const std::string& environmentRecords);
