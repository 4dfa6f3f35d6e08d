#pragma once
// The word that opens a log line for a level: "FATAL :", "ERROR :", "WARN  :" or "INFO  :"
// (every other level). The log file and the log viewer write the same lines. Any thread.
#include <wx/log.h>

const char* logLevelPrefix(wxLogLevel level);
