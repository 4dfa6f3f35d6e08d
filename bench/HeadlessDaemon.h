#pragma once
// The real headless engine as a daemon of this process's making, for the benchmark lines that
// measure the daemon itself: its memory and its command server. It runs with a HOME of its
// own, auto-find off and its log in a file; requests go through the command socket as the
// command-line client sends them (sendIpcRequest). Main thread.
#include <sys/types.h>
#include <wx/string.h>

#include <chrono>
#include <cstddef>
#include <string>

#include "ipc/IpcClient.h"

class HeadlessDaemon {
 public:
  struct Memory {
    std::size_t residentKiB = 0;      // VmRSS
    std::size_t peakResidentKiB = 0;  // VmHWM
  };

  // Runs `program`'s starter, which returns once the engine is ready, and finds the daemon by
  // the command socket's peer; false with the reason in error.
  bool start(const std::string& program, const std::string& home, std::string& error);
  // STOP, then waits for the daemon to end, and kills it should it not end in time.
  ~HeadlessDaemon();
  HeadlessDaemon() = default;
  HeadlessDaemon(const HeadlessDaemon&) = delete;
  HeadlessDaemon& operator=(const HeadlessDaemon&) = delete;

  // The answer; empty when there was none, with the outcome in error.
  wxString ask(const wxString& request, std::string& error) const;
  // The same as the UTF-8 bytes that came, as a client that parses a long answer takes it,
  // and an answer of up to `maximumAnswer` bytes.
  std::string askForBytes(const wxString& request, std::string& error,
                          std::size_t maximumAnswer = kIpcMaximumAnswer) const;
  // The answer until it equals `expected`, asked again and again up to `limit`.
  bool askUntil(const wxString& request, const wxString& expected, std::chrono::seconds limit,
                std::string& error) const;
  Memory memory() const;
  // What the daemon's threads have run on a core so far, in seconds (in clock ticks).
  double cpuSeconds() const;
  pid_t pid() const { return daemon; }

 private:
  pid_t daemon = -1;
};
