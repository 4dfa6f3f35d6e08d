#include "ServiceRequest.h"

#include "ipc/IpcClient.h"

std::optional<wxString> askService(const wxString& request) {
  wxString answer;
  wxString error;
  if (sendIpcRequest(request, answer, error) != IpcOutcome::Answered) return std::nullopt;
  return answer;
}
