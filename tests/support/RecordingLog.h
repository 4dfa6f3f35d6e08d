#pragma once
// Keeps every record with its level and the function the record names, while it lives as the
// active log target.
#include <wx/log.h>

#include <vector>

class RecordingLog : public wxLog {
 public:
  struct Record {
    wxLogLevel level;
    wxString message;
    wxString function;
  };
  RecordingLog() : previous(wxLog::SetActiveTarget(this)) {}
  ~RecordingLog() override { wxLog::SetActiveTarget(previous); }
  RecordingLog(const RecordingLog&) = delete;
  RecordingLog& operator=(const RecordingLog&) = delete;

  bool has(const wxString& beginning) const {
    for (const Record& record : records) {
      if (record.message.StartsWith(beginning)) return true;
    }
    return false;
  }
  std::vector<Record> records;

 protected:
  void DoLogRecord(wxLogLevel level, const wxString& message,
                   const wxLogRecordInfo& info) override {
    records.push_back({level, message, info.func ? wxString(info.func) : wxString()});
  }

 private:
  wxLog* previous;
};
