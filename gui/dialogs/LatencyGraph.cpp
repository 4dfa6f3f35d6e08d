/*
 * Collects latency samples per connection from events and redraws them as a line chart. The
 * statistic handler creates or extends a series, the connection handler erases one, and both only
 * request a repaint. The paint handler then passes the client size to paintGraph, which works out
 * the whole layout anew from that size, the legend's width and the samples in the series map.
 */
#include "LatencyGraph.h"

#include <wx/dcclient.h>
#include <wx/pen.h>

#include <algorithm>

#include "core/ConnectionEvent.h"
#include "core/EventBus.h"
#include "core/Language.h"

namespace {

// Margins of the plot: the left axis column, the right gap before the legend, the time
// labels below.
constexpr int kLeft = 40;
constexpr int kRows = 10;
constexpr int kColumns = static_cast<int>(LatencyEntry::kSamples);
const wxColour kGridColour(240, 240, 240);
const wxColour kFaintText(200, 200, 200);

wxString legendText(const LatencyEntry& entry, std::uint16_t connectionId) {
  return wxString::Format("%s (%u)", entry.name, static_cast<unsigned>(connectionId));
}

}  // namespace

// The positions all depend on the client size, so a resize has to repaint the full area and not
// just the newly exposed strip.
LatencyGraph::LatencyGraph(int keepAlivePeriod, wxWindow* parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
              wxBORDER_NONE | wxTAB_TRAVERSAL | wxFULL_REPAINT_ON_RESIZE),
      period(keepAlivePeriod) {
  Bind(wxEVT_PAINT, &LatencyGraph::onPaint, this);
  bindings.bind(EVT_LATENCY_STATISTIC, &LatencyGraph::onLatencyStatistic, this);
  bindings.bind(EVT_CONNECTION_STATE, &LatencyGraph::onConnectionEvent, this);
}

LatencyGraph::~LatencyGraph() { unbindEvents(); }

void LatencyGraph::unbindEvents() { bindings.unbindAll(); }

void LatencyGraph::onPaint(wxPaintEvent&) {
  wxPaintDC dc(this);
  paintGraph(dc, GetClientSize());
}

int LatencyGraph::legendWidth(wxDC& dc) const {
  int widest = 0;
  for (const auto& [id, entry] : series) widest = std::max(widest, dc.GetTextExtent(legendText(entry, id)).GetWidth());
  return widest;
}

void LatencyGraph::onLatencyStatistic(wxThreadEvent& event) {
  event.Skip();
  const auto statistic = takePayload<EVT_LATENCY_STATISTIC>(event);
  if (!statistic) return;
  auto found = series.find(statistic->connectionId);
  if (found == series.end()) {
    // The colour is taken only for a connection id not yet in the map, so further samples do not
    // advance the rotation. The name stays the one from the first sample.
    found = series.emplace(statistic->connectionId, LatencyEntry(statistic->connectionName, LatencyEntry::takeNextColour()))
                .first;
  }
  found->second.add(statistic->latency);
  Refresh();
}

void LatencyGraph::onConnectionEvent(wxThreadEvent& event) {
  event.Skip();
  const auto hub = takePayload<EVT_CONNECTION_STATE>(event);
  if (!hub || hub->state == CONN_STATE_ACTIVE || hub->state == CONN_STATE_AUTHENTICATING) return;
  if (series.erase(hub->connectionId) > 0) Refresh();
}

void LatencyGraph::paintGraph(wxDC& dc, const wxSize& size) {
  const int width = size.GetWidth();
  const int height = size.GetHeight();
  // Cleared before the size check, so that a window too small for the plot is left blank.
  dc.Clear();
  const int lw = legendWidth(dc);
  const wxString title = translate("LATENCY_GRAPH_TITLE");
  const wxSize titleSize = dc.GetTextExtent(title);
  const int th = titleSize.GetHeight();
  // Smaller than its margins there is no plot to draw.
  if (width < lw + 50 || height < th + 50) return;

  dc.SetPen(wxPen(*wxBLACK, 1, wxPENSTYLE_SOLID));
  dc.DrawText(title, (width - titleSize.GetWidth()) / 2, 5);
  // Drawn before the grid, because the rectangle is filled and would cover lines already there.
  dc.DrawRectangle(kLeft, th + 10, width - lw - 49, height - th - 49);
  // The plot spans y0 to yB exactly: with a height of 300 and a text height of 15, plotH is 235,
  // y0 is 25 and yB is 260.
  const int plotW = width - lw - 50;
  const int plotH = height - th - 50;
  const int y0 = th + 10;
  const int yB = height - 40;
  const double rowH = plotH / static_cast<double>(kRows);
  const double colW = plotW / static_cast<double>(kColumns);

  dc.SetPen(wxPen(kGridColour, 1, wxPENSTYLE_SOLID));
  dc.SetTextForeground(kFaintText);
  float largest = 0;
  for (const auto& [id, entry] : series) {
    largest = std::max(largest, *std::max_element(entry.samples.begin(), entry.samples.end()));
  }
  // The smallest multiple of 10 above the largest sample's whole milliseconds.
  const unsigned scale = largest != 0 ? 10 * (static_cast<unsigned>(largest) / 10) + 10 : 0;
  for (int i = 1; i < kRows; ++i) {
    const int y = static_cast<int>(y0 + i * rowH);
    dc.DrawLine(kLeft + 1, y, width - lw - 11, y);
    if (scale == 0) continue;
    // The scale is a multiple of 10, so the division by the ten rows is exact: at 40 the labels
    // run 36, 32 and so on down to 4.
    const wxString label = wxString::Format("%u", scale - (scale / kRows) * static_cast<unsigned>(i));
    const wxSize labelSize = dc.GetTextExtent(label);
    dc.DrawText(label, 35 - labelSize.GetWidth(), static_cast<int>(y - labelSize.GetHeight() * 0.5));
  }
  for (int j = 1; j < kColumns; ++j) {
    const int x = static_cast<int>(kLeft + j * colW);
    dc.DrawLine(x, th + 11, x, height - 41);
  }
  // Without samples only the title, frame and grid appear. Returning here also keeps the divisions
  // by the scale below from dividing by zero.
  if (scale == 0) return;

  dc.SetPen(wxPen(*wxBLACK, 1, wxPENSTYLE_SOLID));
  dc.SetTextForeground(*wxBLACK);
  dc.DrawText("0ms", 5, static_cast<int>(yB - th * 0.5));
  dc.DrawLine(35, yB, kLeft, yB);
  dc.DrawLine(kLeft, yB, kLeft, height - 35);
  dc.DrawText(wxString::Format("%ums", scale), 5, static_cast<int>(y0 - th * 0.5));
  dc.DrawLine(35, y0, kLeft, y0);
  // The newest sample has index 29 and lies on the last inner grid line, one column short of the
  // right edge, so the "now" mark goes there too.
  const int xNow = static_cast<int>(kLeft + (kColumns - 1) * colW);
  const wxString now = translate("LATENCY_NOW");
  dc.DrawText(now, xNow - dc.GetTextExtent(now).GetWidth() / 2, height - 35);
  dc.DrawLine(xNow, yB, xNow, height - 35);
  // With a period of 60 the left label gets 1800 seconds and the middle one 900.
  dc.DrawText(wxString::Format(translate("LATENCY_NSEC_AGO"), period * kColumns), kLeft, height - 35);
  dc.SetTextForeground(kFaintText);
  const wxString middle = wxString::Format(translate("LATENCY_NSEC_AGO"), static_cast<int>(period * kColumns * 0.5));
  dc.DrawText(middle, static_cast<int>(kLeft + plotW * 0.5 - dc.GetTextExtent(middle).GetWidth() * 0.5), height - 35);

  int k = 0;
  // The map is ordered by connection id, so the legend's rows are too, whatever order the
  // connections appeared in.
  for (const auto& [id, entry] : series) {
    const wxColour colour = colourDatabase.Find(entry.colourName);
    dc.SetPen(wxPen(colour, 1, wxPENSTYLE_SOLID));
    dc.SetTextForeground(colour);
    dc.DrawText(legendText(entry, id), width - 5 - lw, th + 10 + k * th);
    for (std::size_t i = 0; i + 1 < LatencyEntry::kSamples; ++i) {
      const float from = entry.samples[i];
      const float to = entry.samples[i + 1];
      // A segment needs a sample at both ends, so a gap breaks the line and a new series shows no
      // line until its second sample.
      if (from == 0 || to == 0) continue;
      // Device y grows downwards, so heights are subtracted from the bottom edge: at a scale of
      // 40, a sample of 20 lies halfway up the plot.
      dc.DrawLine(static_cast<int>(kLeft + static_cast<double>(i) * colW),
                  static_cast<int>(yB - plotH * from / static_cast<double>(scale)),
                  static_cast<int>(kLeft + static_cast<double>(i + 1) * colW),
                  static_cast<int>(yB - plotH * to / static_cast<double>(scale)));
    }
    ++k;
  }
}
