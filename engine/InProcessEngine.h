#pragma once
#include <wx/string.h>

#include <memory>

#include "CommandLine.h"
#include "InstanceLock.h"
#include "LocalApplication.h"

// The engine that a program runs in its own process, with the lock that makes it the one
// engine serving the command socket (ipcLockPath). Both application kinds that run an
// engine own one; it ends when the framework's OnExit asks, before the framework cleans up
// (which deletes the log target the engine installed). Main thread.
class InProcessEngine {
 public:
  // Takes the engine lock without waiting; Failed sets `error`. The lock stays held until
  // this object goes, even when the engine never starts.
  InstanceLock::Outcome lock(wxString& error);

  // Makes the engine from `parts` and starts it. True when it runs; when its start failed
  // it is gone again (the exit status kept says why).
  bool start(LocalApplication::Parts parts, const CommandLine& line, bool runningAsService);

  // Ends a running engine; nothing when none runs.
  void end() { engine.reset(); }

 private:
  // Before the engine, so that the engine ends first.
  InstanceLock engineLock;
  std::unique_ptr<LocalApplication> engine;
};
