#pragma once
// What the support archive leaves out of the texts it copies: a support engineer needs the
// shape of the settings and the environment, never the user's secrets.
#include <wx/string.h>

#include <string>

// The settings file's text without the line of the saved device passwords
// ("/General/PresavedPasswords": the key "PresavedPasswords" in the section "[General]").
// Lines before the first section line count as "[General]": where a copy is cut to its newest
// lines, the cut may have taken that section's line and left its keys, and where it falls
// must not decide whether the passwords go.
wxString withoutSavedPasswords(const wxString& settingsText);

// The output of "env -0" (records ended by a NUL byte) as text of one record a line: the
// value of every variable whose name holds PASS, TOKEN, SECRET, KEY, CREDENTIAL or AUTH (in
// any case) written as "<redacted>", whole even when it spans lines, and the user part of
// every URL ("scheme://user:password@host") written as "<redacted>" too.
std::string withoutSecrets(const std::string& environmentRecords);
