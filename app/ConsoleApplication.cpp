#include "ConsoleApplication.h"

#include <cstdio>

#include "ServiceDaemon.h"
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
  ServiceDaemon daemon(argv[0], commandLine().redirectPath);
  if (!daemon.detach()) return false;
  // From here on this is the daemon: its word reaches the person only through the report.
  wxString error;
  switch (engine.lock(error)) {
    case InstanceLock::Outcome::Taken:
      break;
    case InstanceLock::Outcome::HeldElsewhere:
      daemon.reportAlreadyRunning();
      return false;
    case InstanceLock::Outcome::Failed:
      daemon.reportFailure(error);
      platformState.exitStatus = 1;
      return false;
  }
  LocalApplication::Parts parts;
  parts.variant = LocalApplication::Parts::Variant::Headless;
  // The starter prints for the person, into the "-r" file too; the engine's texts reach it
  // through the report.
  CommandLine line = commandLine();
  line.redirectPath.clear();
  const bool started = engine.start(std::move(parts), line, true);
  daemon.reportStarted(started);
  return started;
}

int ConsoleApplication::OnExit() {
  engine.end();
  return ApplicationShell::OnExit();
}
