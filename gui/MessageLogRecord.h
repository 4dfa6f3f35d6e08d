#pragma once
// A message for the user written to the log, whole, at the level its message-box style
// gives: error with the error icon flag, else warning with the warning icon flag, else
// information. The record names `function` as its caller and is written only when the log
// level admits it. Main thread.
#include <wx/log.h>
#include <wx/string.h>

wxLogLevel messageLogLevel(long style);
void logMessage(const char* function, const wxString& message, long style);
