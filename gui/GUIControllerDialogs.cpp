// The main window's dialogs and viewers: Preferences, the known and hidden hubs, the hub
// credentials and the statistics viewer. Each modal dialog runs inside its controller's
// constructor; the controller lives on the handler's stack.
#include <wx/frame.h>
#include <wx/xrc/xmlres.h>

#include "GUIController.h"
#include "core/Application.h"
#include "gui/dialogs/HideHubsDialogController.h"
#include "gui/dialogs/HubCredentialsDialogController.h"
#include "gui/dialogs/SettingsDialogController.h"
#include "gui/dialogs/SpecifyHubsDialogController.h"
#include "gui/dialogs/StatisticsViewer.h"

void GUIController::bindDialogCommands() {
  const std::pair<const char*, void (GUIController::*)(wxCommandEvent&)> menuItems[] = {
      {"menuItemPref", &GUIController::handlePreferencesMenu},
      {"menuSpecifyHubs", &GUIController::handleSpecifyHubsMenu},
      {"menuHideHubs", &GUIController::handleHideHubsMenu},
      {"menuEnterHubCredentials", &GUIController::handleHubCredentialsMenu},
  };
  for (const auto& [name, handler] : menuItems) frame->Bind(wxEVT_MENU, handler, this, XRCID(name));
  threadBindings.bind(EVT_SHOW_LATENCY_GRAPH, &GUIController::handleShowLatencyGraph, this);
}

void GUIController::handlePreferencesMenu(wxCommandEvent&) { SettingsDialogController dialog(frame, application); }

void GUIController::handleSpecifyHubsMenu(wxCommandEvent&) { SpecifyHubsDialogController dialog(frame, application); }

void GUIController::handleHideHubsMenu(wxCommandEvent&) { HideHubsDialogController dialog(frame, application); }

void GUIController::handleHubCredentialsMenu(wxCommandEvent&) {
  HubCredentialsDialogController dialog(frame, application);
}

void GUIController::handleShowLatencyGraph(wxThreadEvent&) {
  // The open viewer is left where it is.
  if (statisticsViewer) return;
  const int period = application->configReadIntMin("/Transport/KeepAlivePeriod", 3, 1);
  statisticsViewer = new StatisticsViewer(frame, period);
  statisticsViewer->Bind(wxEVT_CLOSE_WINDOW, &GUIController::handleStatisticsViewerClose, this);
}

void GUIController::handleStatisticsViewerClose(wxCloseEvent&) {
  // The viewer is deleted only when the toolkit is next idle; a second close request before
  // then must find this handler gone, not act on a newer viewer or on none.
  statisticsViewer->Unbind(wxEVT_CLOSE_WINDOW, &GUIController::handleStatisticsViewerClose, this);
  statisticsViewer->Destroy();
  statisticsViewer = nullptr;
}
