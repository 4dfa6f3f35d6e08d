#pragma once
#include <wx/string.h>

#include "ipc/IpcClient.h"

// One "IS SERVICE" question to whatever serves the command socket, bounded by
// kServiceProbeLimit, and given up (GivenUp) once an exit signal has come, as every request
// of the start is (ProgramStart). The desktop program asks it before it chooses its
// application kind and hands the result on, so that a silent instance costs the person one
// wait, not two.
struct ServiceProbe {
  IpcOutcome outcome = IpcOutcome::NoService;
  // Set only when Answered.
  wxString answer;

  static ServiceProbe ask();

  // Something accepted the question but gave no whole answer in time, or none it could
  // read: an instance runs and is stuck or broken, and a second engine must not start
  // beside it.
  bool instanceSilent() const {
    return outcome == IpcOutcome::TimedOut || outcome == IpcOutcome::TooLong ||
           outcome == IpcOutcome::Undecodable;
  }
  bool answersTrue() const { return outcome == IpcOutcome::Answered && answer.StartsWith("TRUE"); }
};
