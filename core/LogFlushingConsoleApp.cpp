#include "LogFlushingConsoleApp.h"

#include <wx/log.h>

void LogFlushingConsoleApp::ProcessPendingEvents() {
  wxAppConsole::ProcessPendingEvents();
  // Records that came with the events or while they ran. Inside a yield the log is
  // suspended and this writes nothing; the framework's idle time writes them after it.
  wxLog::FlushActive();
}
