// rmxumanager: the desktop program. Started without arguments while a headless service
// runs, it becomes that service's front end.
#include "GUIApplication.h"
#include "ServiceGUIApplication.h"
#include "core/PlatformState.h"
#include "core/ProgramEntry.h"
#include "app/ConsoleApplication.h"
#include "app/ServiceProbe.h"

namespace {

// The probe made before the application object exists; the desktop application acts on it
// rather than asking again.
std::optional<ServiceProbe> earlyProbe;

wxAppConsole* createApplication() {
  if (consoleMode) return new ConsoleApplication(false);
  if (serviceRunning) return new ServiceGUIApplication;
  return new GUIApplication(earlyProbe);
}

bool serviceAnswersTrue() {
  earlyProbe = ServiceProbe::ask();
  return earlyProbe->answersTrue();
}

}  // namespace

int main(int argc, char** argv) {
  ProgramVariant variant;
  variant.createApplication = createApplication;
  variant.serviceAnswersTrue = serviceAnswersTrue;
  return runProgram(argc, argv, variant);
}
