/*
 * Carries one request to the service and sorts its outcome into the kinds the front end acts on.
 * Both entry points share one path: askService calls exchangeWithService, which packs the limits
 * into bounds for exchange. Callers that must tell failures apart use the latter; askService
 * reduces every failure to nullopt.
 */
#include "ServiceRequest.h"

#include <wx/log.h>

#include "ipc/IpcClient.h"

const wxString kServiceLateAnswer = "ERROR: Manager did not answer in time";

namespace {

ServiceAnswer exchange(const wxString& request, const IpcRequestBounds& bounds) {
  ServiceAnswer result;
  switch (sendIpcRequest(request, result.text, result.error, bounds)) {
    case IpcOutcome::Answered:
      // The late answer arrives as an ordinary reply, so it is recognised by its exact text and
      // moved to the error; otherwise callers would take it for a value.
      if (result.text != kServiceLateAnswer) {
        result.kind = ServiceAnswerKind::Answered;
        return result;
      }
      result.error = result.text;
      result.kind = ServiceAnswerKind::NotInTime;
      break;
    case IpcOutcome::NoService:
    case IpcOutcome::Broken:
    case IpcOutcome::Undecodable:  // nothing the front end could act on came back
      result.kind = ServiceAnswerKind::Unreachable;
      break;
    case IpcOutcome::TimedOut:
      result.kind = ServiceAnswerKind::NotInTime;
      break;
    case IpcOutcome::GivenUp:
      result.kind = ServiceAnswerKind::GivenUp;
      break;
    case IpcOutcome::TooLong:
      result.kind = ServiceAnswerKind::TooLong;
      break;
    case IpcOutcome::Unsendable:
      result.kind = ServiceAnswerKind::Unsendable;
      break;
  }
  // Only the Answered return skips this, so a failed result never carries text.
  result.text.clear();
  return result;
}

}  // namespace

ServiceAnswer exchangeWithService(const wxString& request, std::chrono::milliseconds limit,
                                  std::size_t maximumAnswer) {
  IpcRequestBounds bounds;
  bounds.limit = limit;
  bounds.maximumAnswer = maximumAnswer;
  return exchange(request, bounds);
}

// A failed "CERT_ADD,name,text" is logged as "CERT_ADD".
std::optional<wxString> askService(const wxString& request, std::chrono::milliseconds limit) {
  const ServiceAnswer answer = exchangeWithService(request, limit);
  if (answer.kind == ServiceAnswerKind::Answered) return answer.text;
  if (answer.kind == ServiceAnswerKind::GivenUp) return std::nullopt;
  // The word alone: the rest may be a setting's value or a certificate.
  wxLogWarning("The service did not answer \"%s\": %s", request.BeforeFirst(','), answer.error);
  return std::nullopt;
}
