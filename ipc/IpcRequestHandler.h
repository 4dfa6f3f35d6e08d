#pragma once
#include <wx/string.h>

#include "IpcAnswer.h"

// What the command server hands each request to. Both operations run on the request's own
// connection thread, several at once, and block only that thread until they return.
//
// The server works out the caller's access level once, when it accepts the connection:
// value 2 when the caller runs as the engine's real or effective user, value 1 when the
// caller is root, both bits for root's own engine, 0 for anyone else or when the caller's
// credentials cannot be read.
//
// Stopping: the server's stop waits only a bounded time for its connection threads, so a
// request blocked in processRequest must be released by the handler itself. Once the
// handler is stopping, every call in flight and every new call answers "FAILED" without
// waiting. The handler must outlive the server object.
class IpcRequestHandler {
 public:
  virtual ~IpcRequestHandler() = default;

  // A request from a caller with access level 1, 2 or 3. May block until the answer is
  // known (the interpreter takes most requests to the main thread); "IS SERVICE" is
  // answered on the calling thread without going to the main thread.
  virtual IpcAnswer processRequest(const wxString& request, int permission) = 0;

  // A request from a caller at access level 0. Answered at once on the calling thread,
  // never through the main thread: "IS SERVICE" gets "TRUE,NOAUTH" or "FALSE", every
  // other request the access error.
  virtual IpcAnswer answerWithoutAccess(const wxString& request) = 0;
};
