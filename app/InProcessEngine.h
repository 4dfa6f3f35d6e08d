#pragma once
#include <wx/string.h>

#include <memory>

#include "InstanceLock.h"
#include "engine/CommandLine.h"
#include "engine/LocalApplication.h"

// The engine that a program runs in its own process, with the lock that makes it the one
// engine serving the command socket (ipcLockPath). Both application kinds that run an
// engine own one; it ends when the framework's OnExit asks, before the framework cleans up
// (which deletes the log target the engine installed). Main thread.
class InProcessEngine {
 public:
  // Takes the engine lock without waiting. HeldElsewhere only when its holder is a user
  // this process trusts (trustsPeer): its own, root, or as root the sudo caller. Any other
  // holder, or one that cannot be known, is Failed with `error` naming it, as is every other
  // failure; neither holds anything. A lock taken stays held until end, until a start fails,
  // or until this object goes.
  InstanceLock::Outcome lock(wxString& error);

  // Makes the engine from `parts` and starts it; unless the parts name a command server, the
  // engine serves the command socket. True when it runs. When its start failed the engine is
  // gone again (the exit status kept says why) and the lock is let go, before the caller says
  // why (a box a person may leave open, the daemon's report): another start is then free to
  // run its engine.
  bool start(LocalApplication::Parts parts, const CommandLine& line, bool runningAsService);

  // The orderly end: ends a running engine (nothing when none runs), and once its command
  // server and driver are gone removes the lock file and lets go of the lock. A desktop
  // engine whose exit ends the process does the same just before (beforeProcessExit).
  void end();

 private:
  // Before the engine, so that the engine ends first.
  InstanceLock engineLock;
  std::unique_ptr<LocalApplication> engine;
};
