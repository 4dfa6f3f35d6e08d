#pragma once
#include <sys/types.h>
#include <wx/string.h>

#include <chrono>

#include "StartupReport.h"

class CollectedMessages;
class wxMessageOutput;

// The headless engine's road into the background: the starting process forks a child that
// detaches (file-creation mask 022, a session of its own, working directory "/", standard
// descriptors on /dev/null, standard error only once the engine has started) and runs the
// engine. The starter waits for the child's report (StartupReport) and ends with what it
// says, so the person sees why a start failed, and what the engine said on standard error
// while it started (a settings file it could not read):
//   ready                -> status 0, nothing printed but that notice, on standard error
//   engine already runs  -> the "is currently running headless" text ("-r" file or standard
//                           output), status 0; only an engine of a user this one trusts
//                           counts (InProcessEngine::lock), anyone else's lock is a failure
//   failure text         -> the text on standard error (or in the "-r" file), status 1
//   no report, or none within kReportLimit (the child is killed) -> a failure, status 1
// The signal watcher cannot cross fork: it stops before, and only the child starts a new
// one; the starter waits with the default signal actions. Main thread, before the event loop.
class ServiceDaemon {
 public:
  static constexpr std::chrono::seconds kReportLimit{60};

  // programPath: the path the program was started by; redirectPath: the "-r" file or empty.
  ServiceDaemon(const wxString& programPath, const wxString& redirectPath);
  ~ServiceDaemon();
  ServiceDaemon(const ServiceDaemon&) = delete;
  ServiceDaemon& operator=(const ServiceDaemon&) = delete;

  // True only in the detached child, which then starts the engine and reports once. False
  // in the starter, once it has printed the outcome and kept its exit status; false in a
  // child whose detaching failed (the failure is reported).
  bool detach();

  // Child: the engine's start returned `started`; a failed start sends what the engine
  // printed meanwhile. Restores the program's message output.
  void reportStarted(bool started);
  // Child: an engine of a user this one trusts holds the engine lock.
  void reportAlreadyRunning();
  // Child: the engine cannot run for `reason`.
  void reportFailure(const wxString& reason);

 private:
  bool detachChild();
  void finishAsStarter(pid_t child);
  void printFailure(const wxString& text) const;
  void stopCollecting();
  // What the engine wrote to standard error since the child detached (at most the report's
  // longest text); standard error points at /dev/null afterwards.
  wxString takeStandardError();

  wxString programPath;
  wxString redirectPath;
  StartupReport report;
  // Set in the child between detaching and its report: the collector is the program's
  // message output meanwhile, and the output it replaced goes back afterwards.
  CollectedMessages* collector = nullptr;
  wxMessageOutput* previousOutput = nullptr;
  // Set in the child between detaching and its report: standard error is a file in memory.
  bool standardErrorInMemory = false;
};
