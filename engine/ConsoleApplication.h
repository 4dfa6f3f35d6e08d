#pragma once
#include <wx/app.h>

#include "ApplicationShell.h"

// The console application object: the command-line client of a running instance, and
// (in the headless program) the background service. The framework creates it through the
// program's factory, runs it and deletes it.
class ConsoleApplication : public ApplicationShell<wxAppConsole> {
 public:
  ConsoleApplication() : ApplicationShell(false) {}
};
