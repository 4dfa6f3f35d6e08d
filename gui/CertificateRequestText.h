#pragma once
// What the front end may put into a certificate request. The service splits "CERT_ADD",
// "CERT_REMOVE" and "CERT_GET" at commas, so a comma in a name would name another file, and
// a comma in the text would store the certificate cut short: a pin that no hub matches,
// which then turns into trust on first use. Pure functions; any thread.
#include <wx/string.h>

#include <optional>

// True when the name can travel as one field of a request.
bool certificateNameCanBeSent(const wxString& name);

// The text to send for a certificate: only its "-----BEGIN CERTIFICATE-----" ...
// "-----END CERTIFICATE-----" blocks, each line ended by a line feed (blanks and carriage
// returns around lines dropped); a text without a whole block as it is, when it holds no
// comma; nothing when it cannot be sent whole.
std::optional<wxString> certificateTextToSend(const wxString& text);
