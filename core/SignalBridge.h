#pragma once
#include <thread>

// Turns SIGTERM, SIGINT and SIGQUIT into exit requests on the main thread. The handler
// itself only writes to a pipe; a watcher thread hands each signal to the application
// object's queue, where the request is made. A signal before the application object
// exists (during the service probe) asks nothing. SIGPIPE is ignored.
//
// One bridge per process (the program entry's); main thread only. fork keeps only the
// calling thread, so a process about to fork stops watching first (the signals take their
// default actions meanwhile) and the child that is to go on starts a watcher of its own.
class SignalBridge {
 public:
  SignalBridge();
  ~SignalBridge();
  SignalBridge(const SignalBridge&) = delete;
  SignalBridge& operator=(const SignalBridge&) = delete;

  // The process's bridge, or null when none exists.
  static SignalBridge* current();

  // Makes a new pipe, starts a watcher on it and routes the three signals there. Does
  // nothing while watching.
  void startWatching();
  // Gives the three signals their default actions, ends the watcher and closes the pipe.
  // Does nothing while not watching.
  void stopWatching();

 private:
  void watchThreadRoutine(int readEnd);
  std::thread watcher;
};
