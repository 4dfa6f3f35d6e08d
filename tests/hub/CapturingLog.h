#pragma once
#include <mutex>
#include <vector>
#include <wx/log.h>

// Collects the texts of log records while it is the active target, so a test can check
// what was logged. Records made on other threads arrive when the main thread flushes.
class CapturingLog : public wxLog {
 public:
  CapturingLog() : previous(wxLog::SetActiveTarget(this)) {}
  ~CapturingLog() override { wxLog::SetActiveTarget(previous); }
  CapturingLog(const CapturingLog&) = delete;
  CapturingLog& operator=(const CapturingLog&) = delete;

  std::vector<wxString> texts() {
    wxLog::FlushActive();
    std::lock_guard<std::mutex> lock(mutex);
    return records;
  }
  bool contains(const wxString& part) {
    for (const wxString& text : texts()) {
      if (text.Contains(part)) return true;
    }
    return false;
  }

 protected:
  void DoLogRecord(wxLogLevel, const wxString& message, const wxLogRecordInfo&) override {
    std::lock_guard<std::mutex> lock(mutex);
    records.push_back(message);
  }

 private:
  wxLog* previous;
  std::mutex mutex;
  std::vector<wxString> records;
};
