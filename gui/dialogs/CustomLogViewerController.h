#pragma once
// The "System Messages" window: a modeless, resizable window with the text of the active
// log target, every new log record appended as one line while the program runs, and
// Refresh, Clear Log, Copy to Clipboard and Close. One per main window, made hidden with
// it; a refresh request (EVT_LOG_VIEWER_REFRESH) shows it. Close, the title-bar close box
// and Escape only hide it. As a service's front end no records arrive, so the text is
// reloaded every 3 seconds while the window is open.
//
// Main thread only. The owner calls unbindEvents when it stops and deletes the viewer
// before the parent window goes (the viewer holds its window by value).
#include <wx/dialog.h>
#include <wx/event.h>

#include <memory>

#include "core/EventBindings.h"

class Application;
class wxTextCtrl;
class wxTimer;
class wxTimerEvent;

class CustomLogViewerController : public wxEvtHandler {
 public:
  CustomLogViewerController(wxWindow* parent, Application* application);
  ~CustomLogViewerController() override;
  CustomLogViewerController(const CustomLogViewerController&) = delete;
  CustomLogViewerController& operator=(const CustomLogViewerController&) = delete;

  void bindEvents();
  void unbindEvents();

  wxDialog& window() { return viewer; }
  wxTextCtrl& textControl() { return *logTextCtrl; }
  bool refreshing() const;

 private:
  void setLogText(const wxString& text);
  void refreshText();
  void showViewer();

  void handleLogItem(wxThreadEvent& event);
  void handleViewerClear(wxThreadEvent& event);
  void handleViewerRefresh(wxThreadEvent& event);
  void handleScrollEnd(wxThreadEvent& event);
  void handleRefreshButton(wxCommandEvent& event);
  void handleClearButton(wxCommandEvent& event);
  void handleCloseButton(wxCommandEvent& event);
  void handleCloseWindow(wxCloseEvent& event);
  void handleCopyButton(wxCommandEvent& event);
  void handleCharHook(wxKeyEvent& event);
  void handleTimer(wxTimerEvent& event);

  wxDialog viewer;
  Application* application;
  std::unique_ptr<wxTimer> refreshTimer;
  wxTextCtrl* logTextCtrl = nullptr;
  EventBindings bindings;
};
