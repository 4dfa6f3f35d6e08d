#pragma once

// The engine's command server: the local socket through which command-line clients and the
// desktop front end drive a running engine.
class CommandServer {
 public:
  virtual ~CommandServer() = default;
  // True once the server listens; false when it cannot.
  virtual bool start() = 0;
  virtual void stop() = 0;
};
