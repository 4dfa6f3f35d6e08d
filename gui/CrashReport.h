#pragma once
#include <wx/string.h>

#include <string>
#include <string_view>
#include <vector>

// The desktop program's word on a fatal signal: error records for the system log ("<name>
// crashed, backtrace follows...", up to kMostFrames "[bt]: <frame>" records, innermost
// first, "<name> backtrace complete"), then the crash message for the person, on standard
// output or in the "-r" file (when that cannot be opened the message goes to the system log
// instead, at information level).
//
// The report runs inside the fatal-signal handler, on whichever thread took the signal, so
// all it needs is made beforehand: the log socket, a pipe that takes the frame texts, the
// record and message texts, and the unwinder (loaded by a first backtrace). write() then
// calls only functions safe in a signal handler (backtrace aside, which is safe once
// loaded): backtrace_symbols_fd, read, sendto, open, write, close. A system log that takes
// only stream connections gets no records. Everything but write() on the main thread.
class CrashReport {
 public:
  static constexpr int kMostFrames = 16;

  // The records carry the program file's name, as the C library's syslog would.
  CrashReport();
  ~CrashReport();
  CrashReport(const CrashReport&) = delete;
  CrashReport& operator=(const CrashReport&) = delete;

  // Where the message goes: the "-r" file, or standard output when empty.
  void redirectTo(const wxString& path);

  // Inside the fatal-signal handler; any thread.
  void write() const;

 private:
  // One record: head, then the text's two parts, cut to the record buffer.
  void sendRecord(const std::string& head, std::string_view text, std::string_view more = {}) const;
  void sendFrames() const;
  void printMessage() const;

  int logSocket = -1;
  int framePipe[2] = {-1, -1};
  // "<priority>name[pid]: " for the error and the information records (facility user).
  std::string errorHead;
  std::string infoHead;
  std::string crashedText;
  std::string completeText;
  std::string message;
  std::string messagePath;
  // The handler's working room, sized beforehand.
  mutable std::vector<char> frameTexts;
  mutable std::vector<char> record;
};
