#pragma once
#include <thread>

// Turns SIGTERM, SIGINT and SIGQUIT into exit requests on the main thread. The handler
// itself only writes to a pipe; a watcher thread hands each signal to the application
// object's queue, where the request is made. A signal before the application object
// exists (during the service probe) asks nothing. SIGPIPE is ignored.
class SignalBridge {
 public:
  SignalBridge();
  ~SignalBridge();
  SignalBridge(const SignalBridge&) = delete;
  SignalBridge& operator=(const SignalBridge&) = delete;

 private:
  void watchThreadRoutine();
  std::thread watcher;
};
