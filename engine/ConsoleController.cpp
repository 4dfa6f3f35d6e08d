/*
 * Stands in for a user interface where there is no window: message events end up in the log, and a
 * hub refresh request is passed on as a lookup control event.
 */
#include "ConsoleController.h"

#include <wx/log.h>

#include "core/EventBus.h"

namespace {

// Lookup control: every service (an empty name), settings changed.
constexpr std::int32_t kLookupSettingsChanged = 2;

// The text as it stands: it may come from a hub, so it is never a format.
void logPlainText(const wxString& text) { wxLogMessage("%s", text); }

}  // namespace

// The handlers are bound here rather than in start(), so messages that arrive before the start are
// logged too.
ConsoleController::ConsoleController(const wxString& logTarget, Application* engine,
                                     bool administratorMode)
    : Controller(logTarget, engine, administratorMode) {
  bindings.bind(EVT_DISPLAY_SINGLE_MESSAGE_BOX, &ConsoleController::handleDisplaySingleMessageBox,
                this);
  bindings.bind(EVT_DISPLAY_COALESCABLE_MESSAGE_BOX,
                &ConsoleController::handleDisplayCoalescableMessageBox, this);
  bindings.bind(EVT_REFRESH_HUBS, &ConsoleController::handleRefreshHubs, this);
}

void ConsoleController::start() {}

void ConsoleController::stop() { bindings.unbindAll(); }

// An event without its payload is ignored.
void ConsoleController::handleDisplaySingleMessageBox(wxThreadEvent& event) {
  if (auto box = takePayload<EVT_DISPLAY_SINGLE_MESSAGE_BOX>(event)) logPlainText(box->message);
}

void ConsoleController::handleDisplayCoalescableMessageBox(wxThreadEvent& event) {
  if (auto box = takePayload<EVT_DISPLAY_COALESCABLE_MESSAGE_BOX>(event)) {
    logPlainText(box->message);
  }
}

// Only the state is set; the service name keeps its default, which addresses every service.
void ConsoleController::handleRefreshHubs(wxThreadEvent&) {
  LookupStateControlEvent control;
  control.state = kLookupSettingsChanged;
  postEvent<EVT_LOOKUP_CONTROL>(control);
}
