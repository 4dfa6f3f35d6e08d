#pragma once
// The rows of the main window's details pane for the tree's focused item: a summary of the
// program and its hubs for the root, else the hub, group or device. Pure functions of the
// records and a few facts of the application, so that the rules are tested as tables without
// a display. Main thread (the language table is the main thread's).
#include <wx/string.h>

#include <map>
#include <vector>

class ConnectionEvent;
class DeviceEvent;
class GroupEvent;

struct PaneRow {
  enum class Colour { Black, Red, Green };
  wxString label;
  wxString value;
  Colour colour = Colour::Black;
  bool operator==(const PaneRow& other) const {
    return label == other.label && value == other.value && colour == other.colour;
  }
};

// The pane has this many rows; rows past them are not shown.
constexpr int kDetailsPaneRows = 15;

struct SummaryFacts {
  bool runningAsService = false;
  wxString serviceVersion;
  wxString clientId;
  // The state text of every hub, counted; in ascending order of the texts.
  std::map<wxString, int> hubsByState;
};
std::vector<PaneRow> summaryRows(const SummaryFacts& facts);

// The state text of a hub as the pane and the summary show it.
wxString hubStateText(const ConnectionEvent& hub);
// Green for an active hub, black while one is being connected, red otherwise.
PaneRow::Colour hubStateColour(const wxString& stateText);
// `address` is the hub's peer, host or server name as the caller settled it.
std::vector<PaneRow> hubRows(const ConnectionEvent& hub, const wxString& address);
std::vector<PaneRow> groupRows(const GroupEvent& group);
// `usbPath`: the device's local path when this client uses it (already asked of the
// application); `hubVersionKnowsSpeed`: its hub is 4.1.7 or later; `groupBlocked`: bit 0
// of the parent group's flags.
std::vector<PaneRow> deviceRows(const DeviceEvent& device, const wxString& usbPath,
                                bool hubVersionKnowsSpeed, bool groupBlocked);
wxString speedText(int speed);
// 4.1.7 or later: the hub reports the speed of a device others use.
bool hubReportsSpeed(const ConnectionEvent& hub);
