#pragma once
#include <cstdint>
#include <memory>

class TCPTransport;
class LookupService;
#include <wx/object.h>
#include <wx/string.h>

// A hub that a lookup service found. The transport passes to whoever handles the event;
// the lookup service keeps no reference to it. Shared so that a report nobody takes (no
// receiver bound yet, or the queue dropped at exit) still frees it with the event.
class LookupStateChangePayload : public wxObject {
 public:
  std::shared_ptr<TCPTransport> transport;
  LookupService* lookupService = nullptr;  // the reporting service, not owned
  wxString hubAddress;
  // Set on the report that closes a search pass, which carries no hub: the receiver may
  // sum up what it did with the pass's hubs.
  bool passEnded = false;
};
