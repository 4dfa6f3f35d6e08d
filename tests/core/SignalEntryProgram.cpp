// The real entry-point steps with a minimal application that binds EVT_APP_EXIT_REQUEST
// and reports each request on standard output. It ends after the number of requests given
// in RMXU_EXIT_AFTER (default: never); with RMXU_TRIGGER_ASSERT it fails an assertion
// and ends. For SignalEntryTest.
#include <cstdio>
#include <cstdlib>
#include <wx/app.h>

#include "core/EventBindings.h"
#include "core/EventBus.h"
#include "core/PlatformState.h"
#include "core/ProgramEntry.h"

namespace {

class ExitRequestCounter : public wxAppConsole {
 public:
  bool OnInit() override {
    if (std::getenv("RMXU_TRIGGER_ASSERT")) {
      wxFAIL_MSG("checked on purpose");
      return false;
    }
    const char* limit = std::getenv("RMXU_EXIT_AFTER");
    exitAfter = limit ? std::atoi(limit) : 0;
    bindings.bind(EVT_APP_EXIT_REQUEST, &ExitRequestCounter::handleExitRequest, this);
    CallAfter([] {
      std::printf("ready\n");
      std::fflush(stdout);
    });
    return true;
  }
  int OnExit() override {
    bindings.unbindAll();
    platformState.exitStatus = 5;
    return 0;
  }

 private:
  void handleExitRequest(wxThreadEvent& event) {
    const auto request = takePayload<EVT_APP_EXIT_REQUEST>(event);
    std::printf("exit request %d confirm=%d\n", ++requests, request && request->confirm ? 1 : 0);
    std::fflush(stdout);
    if (requests == exitAfter) ExitMainLoop();
  }
  EventBindings bindings;
  int requests = 0;
  int exitAfter = 0;
};

wxAppConsole* createCounter() { return new ExitRequestCounter; }

}  // namespace

int main(int argc, char** argv) { return runHeadlessProgram(argc, argv, createCounter); }
