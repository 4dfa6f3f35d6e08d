#pragma once
// One request to the running service on the command socket, for its desktop front end.
// Every request has a time limit: a service that accepts a connection and never answers
// must not hold a window (or the poll) for ever. Any thread; no state is kept between
// requests, so requests of several threads run side by side.
#include <wx/string.h>

#include <chrono>
#include <cstddef>
#include <optional>

#include "ipc/IpcClient.h"

// One poll of the whole state: a slower poll is simply tried again a second later.
constexpr std::chrono::seconds kServicePollTime{5};
// The whole state may be longer than other answers: at some 750 bytes a device, 1 MiB would
// hold only about 1,400 devices. A longer state is refused as any over-long answer is.
constexpr std::size_t kServiceStateMaximum = 16 * 1048576;
// Settings, certificates, reports and forwarded actions: above the service's own bound on
// relaying a request to its main thread, so that its own late answer arrives first.
constexpr std::chrono::seconds kServiceOperationTime{40};
// The support archive runs the system's report tools first.
constexpr std::chrono::minutes kServiceSupportFileTime{15};

// How a request ended, as the front end tells outcomes apart.
enum class ServiceAnswerKind {
  Answered,     // the service answered, with this text
  Unreachable,  // nothing (trusted) listens, or the connection broke: the service is gone
  NotInTime,    // no whole answer within the limit, or the service's own word that its
                // main thread did not take the request in time
  TooLong,      // an answer over the size bound
  Unsendable,   // the request holds text that UTF-8 cannot carry; nothing was sent
  GivenUp,      // an exit signal came while the program started (ProgramStart)
};

struct ServiceAnswer {
  ServiceAnswerKind kind = ServiceAnswerKind::Unreachable;
  wxString text;   // the answer when Answered
  wxString error;  // what went wrong otherwise
};

// The service's answer when its main thread did not take a request in time: never a value.
extern const wxString kServiceLateAnswer;

// Sends the request and waits at most `limit` for the whole answer, of at most
// `maximumAnswer` bytes; until the front end's start has concluded, an exit signal ends the
// wait too. Logs nothing.
ServiceAnswer exchangeWithService(const wxString& request, std::chrono::milliseconds limit,
                                  std::size_t maximumAnswer = kIpcMaximumAnswer);

// The answer, or nothing when the request failed in any way, with a log record naming the
// request's word unless the start gave it up (the start then ends, and says why once).
std::optional<wxString> askService(const wxString& request,
                                   std::chrono::milliseconds limit = kServiceOperationTime);
