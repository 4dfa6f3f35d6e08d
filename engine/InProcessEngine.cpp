/*
 * Claims the engine lock on request, and separately builds and starts the engine, dropping one
 * whose start fails.
 */
#include "InProcessEngine.h"

#include "ipc/IpcClient.h"

InstanceLock::Outcome InProcessEngine::lock(wxString& error) {
  return engineLock.take(ipcLockPath(), error);
}

bool InProcessEngine::start(LocalApplication::Parts parts, const CommandLine& line,
                            bool runningAsService) {
  engine = std::make_unique<LocalApplication>(std::move(parts));
  // Both settings must precede start(), which reads them.
  engine->useCommandLine(line);
  engine->runningAsService = runningAsService;
  if (engine->start()) return true;
  engine.reset();
  return false;
}
