#pragma once
#include <mutex>
#include <thread>

// Turns SIGTERM, SIGINT and SIGQUIT into exit requests on the main thread. The handler
// itself only writes to a pipe; a watcher thread hands each signal to the application
// object's queue, where the request is made (and, for SIGINT, the Ctrl-C text printed).
// SIGPIPE is ignored.
//
// A program's start runs before any loop takes those requests, and partly before the
// application object exists (the early service probe), where there is nobody to ask. So
// every wait of the start gives up on `giveUpDescriptor()`, which the handler makes readable
// with the first signal (ProgramStart), and the start looks for itself (`signalled`) where
// it hands over to its main loop: a signal counts however early in the start it came. A
// command-line client never takes an exit request either: its main thread waits for an
// engine's answer, and gives up the same way, printing none of the engine's words.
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

  // Makes a new pipe and give-up descriptor, starts a watcher on the pipe and routes the
  // three signals there. Does nothing while watching.
  void startWatching();
  // Gives the three signals their default actions, ends the watcher and closes the pipe
  // and the give-up descriptor. Does nothing while not watching.
  void stopWatching();

  // Readable for good once one of the signals has come since watching started; polled,
  // never read. -1 while not watching.
  int giveUpDescriptor() const;
  // The first of the signals that came since watching started, or 0.
  int firstSignal() const;

  // The process bridge's first signal, or 0 without a bridge or a signal.
  static int signalled();
  // The process bridge's give-up descriptor, or -1 without a bridge.
  static int processGiveUpDescriptor();

  // For the application object's CleanUp, which the framework calls before it lets go of
  // the object: from here on the signals ask it nothing, and none of their requests is on
  // its way to it when this returns. Does nothing without a bridge.
  static void applicationEnding();

 private:
  void watchThreadRoutine(int readEnd);
  std::thread watcher;
  // Held while the watcher hands a signal to the application object.
  std::mutex requestMutex;
  bool requestsStopped = false;
};
