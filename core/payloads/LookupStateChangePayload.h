#pragma once
#include <cstdint>

class TCPTransport;
class LookupService;
#include <wx/object.h>
#include <wx/string.h>

// A hub that a lookup service found. The transport passes to whoever handles the event;
// the lookup service keeps no reference to it.
class LookupStateChangePayload : public wxObject {
 public:
  TCPTransport* transport = nullptr;     // owned by the receiver
  LookupService* lookupService = nullptr;  // the reporting service, not owned
  wxString hubAddress;
};
