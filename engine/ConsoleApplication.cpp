#include "ConsoleApplication.h"

#include <cstdio>

#include "core/LocalEncoding.h"

bool ConsoleApplication::runEngine() {
  if (!headless) {
    // The desktop program's console kind builds no window: without a running instance to
    // send a command to, there is nothing it can do.
    const std::string text = toLocalEncoding(usageText());
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    platformState.exitStatus = 2;
    return false;
  }
  engine = std::make_unique<LocalApplication>();
  engine->useCommandLine(commandLine());
  engine->runningAsService = true;
  if (engine->start()) return true;
  engine.reset();
  return false;
}

int ConsoleApplication::OnExit() {
  engine.reset();
  return ApplicationShell::OnExit();
}
