// rmxumanager-headless: the engine without a user interface (a background service), and
// the command-line client of a running engine.
#include "core/PlatformState.h"
#include "core/ProgramEntry.h"
#include "app/ConsoleApplication.h"

namespace {

wxAppConsole* createApplication() {
  consoleMode = true;
  return new ConsoleApplication(true);
}

}  // namespace

int main(int argc, char** argv) { return runHeadlessProgram(argc, argv, createApplication); }
