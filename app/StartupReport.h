#pragma once
#include <wx/string.h>

#include <chrono>

// The daemon's one word to the process that started it, over a close-on-exec pipe made
// before the fork: ready, another engine already runs, or why the start failed. The daemon's
// own output goes nowhere, so this is the only way its failure reaches the person.
//
// Bytes: 'R' (ready) or 'L' (the engine lock is held elsewhere), alone; 'N' (ready, with a
// notice for the person) followed by the notice in UTF-8 and a zero byte; or 'F' followed by
// the failure text in UTF-8, ended by closing the pipe.
//
// Each process uses one end: the starter calls await, the daemon dropReadEnd and then send
// once. Not thread-safe; one thread per process.
class StartupReport {
 public:
  enum class Kind { Ready, AlreadyRunning, Failed, NoReport, TimedOut };
  struct Received {
    Kind kind;
    wxString text;  // the failure text of Failed, the notice (if any) of Ready
  };

  // A failure text or notice longer than this is cut, so that sending it never waits on a
  // full pipe.
  static constexpr std::size_t kLongestText = 4096;

  StartupReport() = default;
  ~StartupReport();
  StartupReport(const StartupReport&) = delete;
  StartupReport& operator=(const StartupReport&) = delete;

  // Makes the pipe; false with `error` set when it cannot be made.
  bool open(wxString& error);

  // Starter: closes its copy of the write end, then reads the report. NoReport when the pipe
  // ends without one (the daemon died), TimedOut when `limit` passes first.
  Received await(std::chrono::milliseconds limit);

  // Daemon: the read end belongs to the starter.
  void dropReadEnd();
  // Daemon: writes the report (Ready with `text` as its notice, AlreadyRunning, or Failed
  // with `text`) and closes the pipe; later calls do nothing. A starter that is gone is no
  // error (SIGPIPE is ignored by the program entry).
  void send(Kind kind, const wxString& text = wxString());

 private:
  int readEnd = -1;
  int writeEnd = -1;
};
