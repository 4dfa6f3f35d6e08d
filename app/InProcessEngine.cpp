/*
 * Runs an engine inside the calling process under the engine lock. The caller takes the lock
 * first, since start does not check for it, and end undoes both.
 */
#include "InProcessEngine.h"

#include "UserDescription.h"
#include "ipc/IpcClient.h"
#include "ipc/PeerTrust.h"
#include "ipc/commands/SocketCommandServer.h"

InstanceLock::Outcome InProcessEngine::lock(wxString& error) {
  const InstanceLock::Outcome outcome = engineLock.take(ipcLockPath(), error);
  if (outcome != InstanceLock::Outcome::HeldElsewhere) return outcome;
  const std::optional<uid_t> holder = engineLock.holder();
  // An empty holder skips the trust check: a held lock file of mode 0644 has group and other bits
  // set, so InstanceLock names nobody and the outcome becomes Failed.
  if (holder && trustsPeer(*holder)) return outcome;
  // Whatever holds it is no engine this user may count on, nor one to start beside.
  error = holder ? wxString::Format(
                       "The engine lock %s is held by %s, whose engine this user "
                       "does not trust",
                       ipcLockPath(), userDescription(*holder))
                 : wxString::Format(
                       "The engine lock %s is held, but its mode let any user open "
                       "it: who holds it is unknown",
                       ipcLockPath());
  return InstanceLock::Outcome::Failed;
}

bool InProcessEngine::start(LocalApplication::Parts parts, const CommandLine& line,
                            bool runningAsService) {
  // The desktop engine ends the process itself, without coming back here through end.
  parts.beforeProcessExit = [this] { engineLock.release(); };
  if (!parts.commandServer) {
    // The variant is copied because parts is moved from below; runningAsService is read only when
    // the factory is called.
    parts.commandServer = [variant = parts.variant](LocalApplication& served) {
      return std::unique_ptr<CommandServer>(
          std::make_unique<SocketCommandServer>(served, variant, served.runningAsService));
    };
  }
  engine = std::make_unique<LocalApplication>(std::move(parts));
  engine->useCommandLine(line);
  engine->runningAsService = runningAsService;
  if (engine->start()) return true;
  end();
  return false;
}

void InProcessEngine::end() {
  // Engine first: releasing the lock lets a rival start. Repeating both steps is harmless.
  engine.reset();
  engineLock.release();
}
