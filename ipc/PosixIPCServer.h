#pragma once
#include <chrono>
#include <cstddef>
#include <memory>
#include <thread>

#include "IpcRequestHandler.h"

// What one peer may make the server hold, and how long the server waits for anything.
struct IpcServerLimits {
  std::chrono::milliseconds requestTime{10000};  // from accept to the request's 0x04
  std::chrono::milliseconds answerTime{10000};   // writing the whole answer
  std::size_t connectionsWithoutAccess = 8;      // open connections per user at access level 0
  std::size_t connectionsWithAccess = 64;        // open connections per user at other levels
  std::chrono::milliseconds startWait{5000};     // start's wait for the listener's setup
  std::chrono::milliseconds stopWait{5000};      // stop's wait for connection threads
};

// The engine's command socket: listens on ipcSocketPath(), reads one request per
// connection (UTF-8 through its first kIpcEndByte; more than 1 MiB before it, or none
// within requestTime, closes the connection unanswered), hands it with the caller's access
// level to the handler (IpcRequestHandler.h) on the connection's own thread, writes the
// answer as UTF-8 and closes (the empty answer is the close with no byte). One thread per
// connection; a user over its cap of open connections is closed at once, unanswered.
//
// Its owner holds the engine's instance lock (InstanceLock on ipcLockPath()): only that
// engine may remove a socket left at the path by an earlier run, which start does. stop
// removes the socket file; the lock file is the lock's to remove.
//
// start and stop: one thread (the engine's main thread), each at most once.
class PosixIPCServer {
 public:
  explicit PosixIPCServer(IpcRequestHandler& handler, IpcServerLimits limits = {});
  ~PosixIPCServer();  // stops
  PosixIPCServer(const PosixIPCServer&) = delete;
  PosixIPCServer& operator=(const PosixIPCServer&) = delete;

  // Starts the listener thread and waits until it listens (true) or has failed (false,
  // logged): a directory that is refused, a socket that cannot be made, bound or listened
  // on, or a listener thread that cannot be created.
  bool start();
  // Stops listening and removes the socket file, then waits at most stopWait for the
  // connection threads; those waiting for the peer end at once, those inside the handler
  // when the handler releases them. Never waits on the main thread.
  void stop();

 private:
  struct Shared;

  std::shared_ptr<Shared> shared;
  std::thread listener;
};
