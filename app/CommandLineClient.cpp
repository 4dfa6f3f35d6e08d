#include "CommandLineClient.h"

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
  if (sendIpcRequest(request, answer, error) != IpcOutcome::Answered) {
    print.failure(error);
    return 2;
  }
  print(answer);
  return exitStatusOfAnswer(answer);
}
