/*
 * Shows the program's log in a window that is hidden rather than destroyed. Text arrives in two
 * ways: each EVT_LOG_ITEM appends a line, and refreshText replaces the whole text with what the
 * application returns. Showing, refreshing and scrolling to the end are also reachable as bus
 * events, which the buttons, F5 and the timer post. The timer runs only for a service's front end,
 * from the first refresh until the window is closed.
 */
#include "CustomLogViewerController.h"

#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/xrc/xmlres.h>

#include "LogViewerText.h"
#include "core/Application.h"
#include "core/EventBus.h"

namespace {

constexpr int kReloadMilliseconds = 3000;

}  // namespace

CustomLogViewerController::CustomLogViewerController(wxWindow* parent, Application* app) : application(app) {
  // Fills the dialog held by value; the controls exist, and XRCCTRL can find them, only after
  // this.
  wxXmlResource::Get()->LoadDialog(&viewer, parent, "customLogViewer");
  logTextCtrl = XRCCTRL(viewer, "logTextCtrl", wxTextCtrl);
  wxASSERT_MSG(logTextCtrl, "logTextCtrl");
  bindEvents();
  viewer.Bind(wxEVT_BUTTON, &CustomLogViewerController::handleRefreshButton, this, XRCID("refreshButton"));
  viewer.Bind(wxEVT_BUTTON, &CustomLogViewerController::handleClearButton, this, XRCID("clearButton"));
  // The handler does not skip the event, so the dialog's own treatment of wxID_OK does not run.
  viewer.Bind(wxEVT_BUTTON, &CustomLogViewerController::handleCloseButton, this, wxID_OK);
  viewer.Bind(wxEVT_BUTTON, &CustomLogViewerController::handleCopyButton, this, XRCID("copyButton"));
  viewer.Bind(wxEVT_CHAR_HOOK, &CustomLogViewerController::handleCharHook, this);
  viewer.Bind(wxEVT_CLOSE_WINDOW, &CustomLogViewerController::handleCloseWindow, this);
  viewer.SetSize(780, 480);
  // The timer sends its events to the viewer, its owner, which is why the handler is bound there.
  refreshTimer = std::make_unique<wxTimer>(&viewer);
  viewer.Bind(wxEVT_TIMER, &CustomLogViewerController::handleTimer, this);
}

// No tick may arrive during teardown. The timer is declared after the viewer and so is destroyed
// before the window it reports to.
CustomLogViewerController::~CustomLogViewerController() { refreshTimer->Stop(); }

void CustomLogViewerController::bindEvents() {
  bindings.bind(EVT_LOG_ITEM, &CustomLogViewerController::handleLogItem, this);
  bindings.bind(EVT_LOG_VIEWER_CLEAR, &CustomLogViewerController::handleViewerClear, this);
  bindings.bind(EVT_LOG_VIEWER_REFRESH, &CustomLogViewerController::handleViewerRefresh, this);
  bindings.bind(EVT_LOG_VIEWER_SCROLL_END, &CustomLogViewerController::handleScrollEnd, this);
}

void CustomLogViewerController::unbindEvents() { bindings.unbindAll(); }

bool CustomLogViewerController::refreshing() const { return refreshTimer->IsRunning(); }

// An empty text stands for the control's present content, so this call with no text merely applies
// the limit again. ChangeValue raises no text event.
void CustomLogViewerController::setLogText(const wxString& text) {
  logTextCtrl->ChangeValue(logviewer::keptText(text.empty() ? logTextCtrl->GetValue() : text));
}

void CustomLogViewerController::refreshText() {
  const wxString text = application->showLog();
  // An empty answer keeps what is shown, so a reload cannot blank the window.
  if (!text.empty()) setLogText(text);
  // Each tick comes through here as well, and the running check keeps it from restarting the
  // timer.
  if (!refreshTimer->IsRunning() && application->runningAsService) refreshTimer->Start(kReloadMilliseconds);
}

void CustomLogViewerController::showViewer() {
  refreshText();
  viewer.Show();
  if (viewer.IsIconized()) viewer.Iconize(false);
  viewer.Raise();
  viewer.SetFocus();
  postEvent<EVT_LOG_VIEWER_SCROLL_END>();
}

// The line is built from the record, then room is made, then the line is appended. An event
// without a payload is ignored.
void CustomLogViewerController::handleLogItem(wxThreadEvent& event) {
  const auto record = takePayload<EVT_LOG_ITEM>(event);
  if (!record) return;
  const wxString line = logviewer::lineOf(*record);
  // The limit holds before every line, so the control never grows far past it.
  setLogText(wxString());
  logTextCtrl->AppendText(line);
}

void CustomLogViewerController::handleViewerClear(wxThreadEvent&) { logTextCtrl->Clear(); }

void CustomLogViewerController::handleViewerRefresh(wxThreadEvent&) { showViewer(); }

void CustomLogViewerController::handleScrollEnd(wxThreadEvent&) {
  logTextCtrl->ShowPosition(logTextCtrl->GetLastPosition());
}

void CustomLogViewerController::handleRefreshButton(wxCommandEvent&) { showViewer(); }

// The clear request is posted ahead of the refresh. The refresh alone would not empty the control,
// since refreshText passes over an empty text; that is done by EVT_LOG_VIEWER_CLEAR.
void CustomLogViewerController::handleClearButton(wxCommandEvent&) {
  postEvent<EVT_CLEAR_LOG>(EmptyPayload());
  postEvent<EVT_LOG_VIEWER_REFRESH>();
}

void CustomLogViewerController::handleCloseButton(wxCommandEvent&) {
  // A hidden window needs no reloads; the next showViewer starts the timer again through
  // refreshText.
  refreshTimer->Stop();
  viewer.Hide();
}

void CustomLogViewerController::handleCloseWindow(wxCloseEvent& event) {
  // A close request never destroys the window, unless it cannot be refused.
  refreshTimer->Stop();
  if (!event.CanVeto()) {
    // Skipping hands the event to the default handling, as at a forced shutdown.
    event.Skip();
    return;
  }
  event.Veto();
  viewer.Hide();
}

void CustomLogViewerController::handleCopyButton(wxCommandEvent&) {
  if (!wxTheClipboard->Open()) {
    postEvent<EVT_DISPLAY_SINGLE_MESSAGE_BOX>(
        MessageBoxEvent("Failed to open the clipboard", MessageBoxEvent::kError));
    return;
  }
  // Prefers the application's log to the control, whose text has been through keptText.
  wxString text = application->showLog();
  if (text.empty()) text = logTextCtrl->GetValue();
  // The clipboard takes ownership of the data object, so it is not deleted here.
  wxTheClipboard->SetData(new wxTextDataObject(text));
  wxTheClipboard->Close();
}

// F5 is skipped on like the other keys, so that Escape and the text control keep working.
void CustomLogViewerController::handleCharHook(wxKeyEvent& event) {
  if (event.GetKeyCode() == WXK_F5) postEvent<EVT_LOG_VIEWER_REFRESH>();
  event.Skip();
}

void CustomLogViewerController::handleTimer(wxTimerEvent&) {
  refreshText();
  postEvent<EVT_LOG_VIEWER_SCROLL_END>();
}
