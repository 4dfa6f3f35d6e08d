#pragma once
#include <cstdint>
#include <wx/log.h>
#include <wx/object.h>
#include <wx/string.h>

// One log record for the log viewer, with the source location that the log file omits.
class LogItemEvent : public wxObject {
 public:
  wxLogLevel level = 0;
  wxString message;
  wxLogRecordInfo info;
};
