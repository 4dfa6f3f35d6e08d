#pragma once
#include "engine/CommandServer.h"

// A command server that starts, stops and answers nobody: an engine that a test or fuzz
// target runs outside a private /tmp must not take the machine's command socket.
class IdleCommandServer : public CommandServer {
 public:
  bool start() override { return true; }
  void stop() override {}
};
