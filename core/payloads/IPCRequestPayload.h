#pragma once
#include <memory>

#include <wx/object.h>
#include <wx/string.h>

class IpcRequestState;

// One command-socket request on its way to the main thread. The rendezvous is shared by the
// waiting connection thread and the queued event, so whichever lets go last frees it: a
// connection thread that stopped waiting leaves nothing dangling in the queue.
class IPCRequestPayload : public wxObject {
 public:
  std::shared_ptr<IpcRequestState> sync;
  wxString request;
  int permission = 0;
};
