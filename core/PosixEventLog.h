#pragma once
#include "CustomLog.h"

// The system log: every record at alert priority under the identity "Remoxa Manager". On
// Android, where there is no syslog daemon to reach, records go to standard output.
class PosixEventLog : public CustomLog {
 public:
  PosixEventLog();
  wxString getLogText() override;
  void clearLog() override {}

 protected:
  void DoLogRecord(wxLogLevel level, const wxString& message,
                   const wxLogRecordInfo& info) override;
};
