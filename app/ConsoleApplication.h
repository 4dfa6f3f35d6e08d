#pragma once
#include "ApplicationShell.h"
#include "InProcessEngine.h"
#include "core/LogFlushingConsoleApp.h"

// The console application object: the command-line client of a running instance, and in the
// headless program the engine without a user interface, detached as the background service
// (ServiceDaemon) and alone on the machine (InstanceLock). The framework creates it through
// the program's factory, runs it and deletes it.
class ConsoleApplication : public ApplicationShell<LogFlushingConsoleApp> {
 public:
  // headlessProgram: false for the desktop program's console kind, which only ever acts as
  // the command-line client.
  explicit ConsoleApplication(bool headlessProgram)
      : ApplicationShell(false), headless(headlessProgram) {}

 protected:
  bool runEngine() override;
  // The engine goes before the framework cleans up, which deletes the active log target.
  int OnExit() override;

 private:
  const bool headless;
  InProcessEngine engine;
};
