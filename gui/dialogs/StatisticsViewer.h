#pragma once
// The "Statistics" window: a modeless, resizable dialog whose only child is the latency
// graph. The constructor shows it and returns at once. Its owner keeps at most one and
// destroys it when it is closed. Main thread only.
#include <wx/dialog.h>

class LatencyGraph;

class StatisticsViewer : public wxDialog {
 public:
  // period: the keep-alive period in seconds.
  StatisticsViewer(wxWindow* parent, int period);

  LatencyGraph& graph() { return *latencyGraph; }

 private:
  LatencyGraph* latencyGraph = nullptr;  // a child window
};
