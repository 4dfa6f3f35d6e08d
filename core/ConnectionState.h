#pragma once
#include <memory>
#include <vector>
#include <wx/object.h>

#include "ConnectionEvent.h"
#include "DeviceEvent.h"
#include "GroupEvent.h"

// The engine's record of one live connection: its latest snapshot and those of its devices
// and groups, each list in the order the hub first reported its members.
class ConnectionState : public wxObject {
 public:
  std::unique_ptr<ConnectionEvent> connection;
  std::vector<DeviceEvent> devices;
  std::vector<GroupEvent> groups;
};
