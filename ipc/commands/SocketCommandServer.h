#pragma once
// The engine's command server: the command interpreter behind the local command socket.
//
// Threads: start and stop on the main thread. Stop answers the requests in flight ("FAILED")
// before the socket goes, so no connection thread waits on a main thread that no longer
// takes requests.
#include "CommandInterpreter.h"
#include "engine/CommandServer.h"
#include "ipc/PosixIPCServer.h"

class SocketCommandServer : public CommandServer {
 public:
  SocketCommandServer(LocalApplication& engine, LocalApplication::Parts::Variant variant,
                      bool runningAsService)
      : interpreter(engine, variant, runningAsService), socket(interpreter) {}

  bool start() override { return socket.start(); }
  void stop() override {
    interpreter.stop();
    socket.stop();
  }

 private:
  // The interpreter outlives the socket's connection threads: declared first, it goes last.
  CommandInterpreter interpreter;
  PosixIPCServer socket;
};
