#pragma once
#include <cstddef>
#include <cstdio>
#include <ctime>

#include "CustomLog.h"

// A size-limited log file with one older generation beside it (name + ".0"). When the
// configured file cannot be opened it falls back to the default file; when that fails too
// it stays failed and drops records, but still feeds the log viewer.
class FileCustomLog : public CustomLog {
 public:
  FileCustomLog(const wxString& fileName, const wxString& fallbackFileName);
  ~FileCustomLog() override;

  // The lines of the older copy and of the current file, at most readLimitBytes of each
  // (newestLogLines), a longer line than kLongestShownLine cut to that; a link or anything
  // but a regular file in the older copy's place is not read.
  wxString getLogText() override;
  void clearLog() override;

  const wxString& fileInUse() const { return currentFileName; }
  bool isFailed() const { return failed; }

  // The most that is read of one file that the log text or the support archive shows:
  // twice the size at which the log turns over (maxLogSizeKiB, at least 64 KiB).
  static std::size_t readLimitBytes();
  // The most shown of one line of the log text: the smallest limit, so that a file the log
  // wrote itself is shown whole but for the cut line, and one record never fills the
  // 1 MiB answer of "SHOW LOG".
  static constexpr std::size_t kLongestShownLine = 65536;

 protected:
  void DoLogRecord(wxLogLevel level, const wxString& message,
                   const wxLogRecordInfo& info) override;

 private:
  void openFile();
  void closeFile();
  // One line stamped with the moment `at`.
  void appendLine(std::time_t at, const char* levelWord, const wxString& text);

  wxString configuredFileName;
  wxString fallbackFileName;
  bool failed = false;
  wxString currentFileName;
  std::FILE* file = nullptr;
  wxString lineEnd = "\n";
};
