/*
 * Turns a log level into a literal of seven characters, so messages line up.
 */
#include "LogLevelPrefix.h"

const char* logLevelPrefix(wxLogLevel level) {
  switch (level) {
    case wxLOG_FatalError:
      return "FATAL :";
    case wxLOG_Error:
      return "ERROR :";
    case wxLOG_Warning:
      return "WARN  :";
    default:
      return "INFO  :";
  }
}
