#pragma once
#include <cstddef>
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
  // Far above any real hub: a hub that reports ever new devices takes no more than this of
  // the model. Groups need no bound of their own, as a group's number is one byte.
  static constexpr std::size_t kMaximumDevices = 4096;

  std::unique_ptr<ConnectionEvent> connection;
  std::vector<DeviceEvent> devices;
  std::vector<GroupEvent> groups;
};
