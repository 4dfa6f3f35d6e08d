#pragma once
// Prints what the hub link reports, one line per event, for the testbed's probe programs:
// connection snapshots, groups, devices and messages for the user.
#include <functional>
#include <wx/event.h>

#include "core/EventBindings.h"

class ProbePrinter {
 public:
  // onClosed runs after a closed snapshot was printed.
  explicit ProbePrinter(std::function<void()> onClosed = {});

 private:
  void onConnectionState(wxThreadEvent& event);
  void onDevice(wxThreadEvent& event);
  void onGroup(wxThreadEvent& event);
  void onMessage(wxThreadEvent& event);

  std::function<void()> closed;
  EventBindings bindings;
};
