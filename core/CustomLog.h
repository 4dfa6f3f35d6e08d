#pragma once
#include <mutex>
#include <wx/log.h>
#include <wx/object.h>

#include "EventBindings.h"

// Base of the log targets. The engine installs one as the framework's active target; the
// framework hands it every record on the main thread. Each target answers its log text
// for "SHOW LOG" and the support archive, and empties itself on EVT_CLEAR_LOG.
class CustomLog : public wxLog, public wxObject {
 public:
  CustomLog();
  ~CustomLog() override;

  virtual wxString getLogText() = 0;
  virtual void clearLog() = 0;

 protected:
  void DoLogRecord(wxLogLevel level, const wxString& message,
                   const wxLogRecordInfo& info) override = 0;
  // Posts the record for the desktop log viewer.
  static void postLogItem(wxLogLevel level, const wxString& message, const wxLogRecordInfo& info);

  std::recursive_mutex logMutex;

 private:
  void handleClearLog(wxThreadEvent& event);
  EventBindings bindings;
};
