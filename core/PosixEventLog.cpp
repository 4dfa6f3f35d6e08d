/*
 * Writes each log record, converted to the local encoding, to syslog, or with a time stamp to
 * standard output on Android, one record at a time under logMutex.
 */
#include "PosixEventLog.h"

#include <cstdio>
#include <ctime>
#include <syslog.h>

#include "Language.h"
#include "LogRecordTime.h"
#include "PlatformState.h"
#include "LocalEncoding.h"

// The user facility is named: this C library files facility 0 under the kernel.
PosixEventLog::PosixEventLog() { openlog("Remoxa Manager", LOG_CONS, LOG_USER); }

void PosixEventLog::DoLogRecord(wxLogLevel, const wxString& message, const wxLogRecordInfo& info) {
  std::lock_guard<std::recursive_mutex> lock(logMutex);
  const std::string text = toLocalEncoding(message);
  if (platformState.platform == PLATFORM_ANDROID) {
    char stamp[1000];
    const std::time_t made = recordMadeAt(info);
    std::strftime(stamp, sizeof stamp, "%c", std::localtime(&made));
    std::printf("%s: %s\n", stamp, text.c_str());
    return;
  }
  // The text is passed as an argument, so a percent sign in a message is not taken for a
  // conversion.
  syslog(LOG_ALERT, "%s", text.c_str());
}

wxString PosixEventLog::getLogText() {
  return wxString::Format(translate("LOG_REDIRECTED_MSG"), "system logs in /var/log");
}
