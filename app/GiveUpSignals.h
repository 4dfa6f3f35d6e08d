#pragma once
// While it lives, SIGINT, SIGTERM and SIGQUIT no longer ask the program to exit (the
// program's SignalBridge), but make `descriptor()` readable and are kept in `received()`:
// a command-line client waiting for the engine's answer ends on them at once, since its
// main thread, blocked in that wait, would never see the exit request. Each signal's
// earlier action comes back when it ends.
//
// Main thread; at most one at a time.
#include <csignal>

class GiveUpSignals {
 public:
  GiveUpSignals();
  ~GiveUpSignals();
  GiveUpSignals(const GiveUpSignals&) = delete;
  GiveUpSignals& operator=(const GiveUpSignals&) = delete;

  // Readable once one of the signals came; -1 when the pipe could not be made (the signals
  // then keep their earlier actions).
  int descriptor() const;
  // The first signal that came, or 0.
  int received() const;

 private:
  struct sigaction earlier[3] {};
  bool installed = false;
};
