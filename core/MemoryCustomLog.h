#pragma once
#include "CustomLog.h"

// Keeps nothing: every record goes to the desktop log viewer, which is the only place
// where the records remain.
class MemoryCustomLog : public CustomLog {
 public:
  wxString getLogText() override { return wxString(); }
  void clearLog() override;

 protected:
  void DoLogRecord(wxLogLevel level, const wxString& message,
                   const wxLogRecordInfo& info) override;
};
