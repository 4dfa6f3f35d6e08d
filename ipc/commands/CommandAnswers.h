#pragma once
// The answers the command words share; each word's own texts stay with it.
#include <wx/string.h>

#include "core/SettingsWrite.h"

namespace command_answers {
inline const wxString kOk = "OK";
inline const wxString kFailed = "FAILED";
// Two spellings, as callers' scripts know them: the reports and the stop words write
// "invalid", the other words "Invalid".
inline const wxString kInvalidAddress = "ERROR: Invalid address";
inline const wxString kInvalidAddressLower = "ERROR: invalid address";

// The answer to a word that writes a setting: "OK" only when it was stored, else its refusal
// with the reason, so that no caller takes a lost setting for a stored one.
inline wxString settingsWriteAnswer(const SettingsWrite& written) {
  return written ? kOk : "ERROR: " + written.reason();
}
}  // namespace command_answers
