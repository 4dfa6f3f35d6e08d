#pragma once
// The answers the command words share; each word's own texts stay with it.
#include <wx/string.h>

namespace command_answers {
inline const wxString kOk = "OK";
inline const wxString kFailed = "FAILED";
// Two spellings, as callers' scripts know them: the reports and the stop words write
// "invalid", the other words "Invalid".
inline const wxString kInvalidAddress = "ERROR: Invalid address";
inline const wxString kInvalidAddressLower = "ERROR: invalid address";
}  // namespace command_answers
