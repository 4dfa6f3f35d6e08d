/*
 * Builds the window around one graph, which the sizer stretches with it in both directions, and
 * shows it as the last step, once the layout is in place.
 */
#include "StatisticsViewer.h"

#include <wx/sizer.h>

#include "LatencyGraph.h"
#include "core/Language.h"

StatisticsViewer::StatisticsViewer(wxWindow* parent, int period)
    : wxDialog(parent, wxID_ANY, translate("STATISTICS_BUTTON_LABEL"), wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER | wxFULL_REPAINT_ON_RESIZE) {
  latencyGraph = new LatencyGraph(period, this);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(latencyGraph, 1, wxEXPAND, 0);
  SetSizer(sizer);
  SetSize(500, 300);
  SetAutoLayout(true);
  Show();
}
