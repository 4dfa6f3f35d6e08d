// rmxumanager: the desktop program. Started without arguments while a headless service
// runs, it becomes that service's front end.
#include "GUIApplication.h"
#include "ServiceGUIApplication.h"
#include "core/PlatformState.h"
#include "core/ProgramEntry.h"
#include "engine/ConsoleApplication.h"
#include "ipc/IpcClient.h"

namespace {

wxAppConsole* createApplication() {
  if (consoleMode) return new ConsoleApplication(false);
  if (serviceRunning) return new ServiceGUIApplication;
  return new GUIApplication;
}

bool serviceAnswersTrue() {
  wxString answer;
  wxString error;
  return sendIpcRequest("IS SERVICE", answer, error, kServiceProbeLimit) == IpcOutcome::Answered &&
         answer.StartsWith("TRUE");
}

}  // namespace

int main(int argc, char** argv) {
  ProgramVariant variant;
  variant.createApplication = createApplication;
  variant.serviceAnswersTrue = serviceAnswersTrue;
  return runProgram(argc, argv, variant);
}
