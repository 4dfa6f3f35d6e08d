#pragma once
#include "CommandServer.h"

// Holds the command server's place until the socket server exists: it starts, stops and
// answers nobody, so the engine runs without a command socket.
class IdleCommandServer : public CommandServer {
 public:
  bool start() override { return true; }
  void stop() override {}
};
