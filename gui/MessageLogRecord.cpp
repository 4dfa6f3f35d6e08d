/*
 * Picks a log level from a message-box style, then logs the message as an argument of "%s", so
 * that percent signs in it stay literal.
 */
#include "MessageLogRecord.h"

#include <wx/defs.h>

wxLogLevel messageLogLevel(long style) {
  if (style & wxICON_ERROR) return wxLOG_Error;
  if (style & wxICON_WARNING) return wxLOG_Warning;
  return wxLOG_Info;
}

void logMessage(const char* function, const wxString& message, long style) {
  const wxLogLevel level = messageLogLevel(style);
  if (wxLog::IsLevelEnabled(level, wxLOG_COMPONENT)) {
    wxLogger(level, __FILE__, __LINE__, function, wxLOG_COMPONENT).Log("%s", message);
  }
}
