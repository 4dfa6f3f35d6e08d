#pragma once
#include <cstdio>

#include "CustomLog.h"

// A size-limited log file with one older generation beside it (name + ".0"). When the
// configured file cannot be opened it falls back to the default file; when that fails too
// it stays failed and drops records, but still feeds the log viewer.
class FileCustomLog : public CustomLog {
 public:
  FileCustomLog(const wxString& fileName, const wxString& fallbackFileName);
  ~FileCustomLog() override;

  wxString getLogText() override;
  void clearLog() override;

  const wxString& fileInUse() const { return currentFileName; }
  bool isFailed() const { return failed; }

 protected:
  void DoLogRecord(wxLogLevel level, const wxString& message,
                   const wxLogRecordInfo& info) override;

 private:
  void openFile();
  void closeFile();
  void appendLine(const char* levelWord, const wxString& text);

  wxString configuredFileName;
  wxString fallbackFileName;
  bool failed = false;
  wxString currentFileName;
  std::FILE* file = nullptr;
  wxString lineEnd = "\n";
};
