#pragma once
#include <cstdint>

class SyncClass;
#include <wx/object.h>
#include <wx/string.h>

// One command-socket request on its way to the main thread. The rendezvous belongs to the
// waiting connection thread.
class IPCRequestPayload : public wxObject {
 public:
  SyncClass* sync = nullptr;  // not owned
  wxString request;
  int permission = 0;
};
