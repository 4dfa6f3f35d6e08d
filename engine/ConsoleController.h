#pragma once
#include "Controller.h"
#include "core/EventBindings.h"

// The controller without a window: every message for the user becomes one information
// record of the log, and a refresh request makes every lookup service look again.
class ConsoleController : public Controller {
 public:
  // Binds its handlers at once.
  ConsoleController(const wxString& logTarget, Application* engine, bool administratorMode);

  void start() override;
  void stop() override;

 private:
  void handleDisplaySingleMessageBox(wxThreadEvent& event);
  void handleDisplayCoalescableMessageBox(wxThreadEvent& event);
  void handleRefreshHubs(wxThreadEvent& event);

  EventBindings bindings;
};
