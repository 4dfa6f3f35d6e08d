#include "ConsoleApplication.h"

#include <cstdio>

#include "ServiceDaemon.h"
#include "core/LocalEncoding.h"
#include "ipc/IpcClient.h"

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
  switch (engineLock.take(ipcLockPath(), error)) {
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
  engine = std::make_unique<LocalApplication>(std::move(parts));
  // The starter prints for the person, into the "-r" file too; the engine's texts reach it
  // through the report.
  CommandLine line = commandLine();
  line.redirectPath.clear();
  engine->useCommandLine(line);
  engine->runningAsService = true;
  const bool started = engine->start();
  daemon.reportStarted(started);
  if (started) return true;
  engine.reset();
  return false;
}

int ConsoleApplication::OnExit() {
  engine.reset();
  return ApplicationShell::OnExit();
}
