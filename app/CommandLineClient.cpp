#include "CommandLineClient.h"

#include <cstring>

#include "core/SignalBridge.h"
#include "core/TextHelpers.h"
#include "ipc/IpcClient.h"

int exitStatusOfAnswer(const wxString& answer) {
  if (answer.StartsWith("FAILED")) return 1;
  if (answer.StartsWith("ERROR")) return 2;
  return 0;
}

int runControlCommand(const wxString& controlCommand, const ResponseOutputter& print) {
  // The archive is written by the running engine, but describes the machine the user
  // typed the command on.
  const wxString request = controlCommand.StartsWith("SUPPORT FILE")
                               ? "SUPPORT FILE," + getSystemDescription()
                               : controlCommand;
  wxString answer;
  wxString error;
  // The wait for the answer has no limit of its own: a person who gives up ends it, with a
  // signal that may have come at any moment since the program started (ProgramStart).
  const IpcOutcome outcome = sendIpcRequest(request, answer, error);
  if (outcome == IpcOutcome::GivenUp) {
    const int signal = SignalBridge::signalled();
    error = wxString::Format("IPC client: %s (signal %d) received, stopped waiting for the answer",
                             strsignal(signal), signal);
  }
  if (outcome != IpcOutcome::Answered) {
    print.failure(error);
    return 2;
  }
  print(answer);
  return exitStatusOfAnswer(answer);
}
