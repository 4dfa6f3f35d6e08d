#pragma once
// The answers the command words share; each word's own texts stay with it.
#include <wx/string.h>

#include "core/SettingsRefusalWatch.h"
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

// The answer to a word whose change the engine's handlers store: `change` hands them its
// event at once rather than queuing it, so that the answer can say whether the settings took
// the change; a handler whose write was refused changes nothing else.
template <class Change>
wxString storedChangeAnswer(Change&& change) {
  SettingsRefusalWatch watch;
  change();
  return settingsWriteAnswer(watch.outcome());
}
}  // namespace command_answers
