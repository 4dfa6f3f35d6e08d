#pragma once
// The plot of the statistics viewer: per hub connection, how long the hub took to answer
// each of its last 30 keep-alive pings (EVT_LATENCY_STATISTIC), one coloured line each with
// a legend, on a grid scaled to the largest sample. A connection that leaves the active and
// authenticating states (EVT_CONNECTION_STATE) loses its series. Both events are passed on.
//
// Main thread only; the samples arrive only as queued thread events, so nothing is locked.
#include <wx/colour.h>
#include <wx/gdicmn.h>
#include <wx/panel.h>

#include <cstdint>
#include <map>

#include "LatencyEntry.h"
#include "core/EventBindings.h"

class wxDC;
class wxPaintEvent;

class LatencyGraph : public wxPanel {
 public:
  // period: the keep-alive period in seconds, for the time labels only.
  LatencyGraph(int period, wxWindow* parent);
  ~LatencyGraph() override;

  void unbindEvents();
  // Draws the whole graph for a client area of `size` on the device context.
  void paintGraph(wxDC& dc, const wxSize& size);
  // The widest legend text in the context's font; 0 without series.
  int legendWidth(wxDC& dc) const;
  const std::map<std::uint16_t, LatencyEntry>& seriesByConnection() const { return series; }

 private:
  void onPaint(wxPaintEvent& event);
  void onLatencyStatistic(wxThreadEvent& event);
  void onConnectionEvent(wxThreadEvent& event);

  int period;
  wxColourDatabase colourDatabase;
  std::map<std::uint16_t, LatencyEntry> series;
  EventBindings bindings;
};
