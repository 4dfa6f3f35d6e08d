#pragma once
// The desktop program's controller: the main window built from the layout resource (the
// hub tree, the details pane, the status bar, the menus), its window, tree and menu events,
// the thread events that keep the tree current, the client-id prompt, the device password
// prompts (DevicePasswordPrompts), the tray icon, and at the end the window's destruction.
// The engine makes it when it starts and is not the headless service, and stops and deletes
// it at its orderly exit; the front end of a service makes one too.
//
// The window changes only in its handlers, on the main thread; other threads reach it by
// queuing thread events. Handlers of the model's events pass them on, so that the engine's
// handlers of the same ids still run.
#include <wx/menu.h>
#include <wx/string.h>
#include <wx/treebase.h>

#include <memory>

#include "CollectedMessagesBox.h"
#include "ContextMenus.h"
#include "DetailsPane.h"
#include "DevicePasswordPrompts.h"
#include "HubTree.h"
#include "MainWindowCommands.h"
#include "OpenModalDialogs.h"
#include "QmuiTaskbarIcon.h"
#include "core/EventBindings.h"
#include "engine/Controller.h"

class CustomLogViewerController;
class SortedTreeCtrl;
class StatisticsViewer;
class wxCloseEvent;
class wxCommandEvent;
class wxFrame;
class wxIcon;
class wxMoveEvent;
class wxSizeEvent;
class wxStatusBar;
class wxTextEntryDialog;
class wxThreadEvent;
class wxTreeEvent;

class GUIController : public Controller {
 public:
  // Builds the main window, hidden, with the root of the tree alone.
  GUIController(const wxString& logTarget, Application* application, bool administratorMode);
  ~GUIController() override;

  // Asks for a client id when none is stored (without one the program is asked to exit),
  // then shows the window, or starts it iconised.
  void start() override;
  // Unbinds the thread events and destroys the window.
  void stop() override;
  bool readyToStop() override;

  // "Remoxa® Manager", then " - <client id>" and " - HEADLESS" when they apply.
  void updateTitle();
  // The details of the tree's focused item (the root's summary when none is focused).
  void updateDetailsPane();
  // Use or release the focused device or group: a free device's whole group is requested
  // while the group is free; what another client uses is left alone.
  void toggleDeviceUse();
  void toggleGroupUse();

  wxFrame* mainFrame() const { return frame; }
  SortedTreeCtrl* hubTreeCtrl() const { return tree; }
  HubTree& hubTree() { return *hubs; }
  DetailsPane& detailsPane() { return *pane; }
  wxStatusBar* statusBarOf() const { return statusBar; }
  QmuiTaskbarIcon* trayIconOf() const { return trayIcon.get(); }
  wxMenu* hubMenu() const { return serverMenu.get(); }
  wxMenu* deviceMenuOf() const { return deviceMenu.get(); }
  wxMenu* groupMenuOf() const { return groupMenu.get(); }
  ContextMenus& contextMenusOf() { return *contextMenus; }
  CollectedMessagesBox& collectedMessagesOf() { return collectedMessages; }
  CustomLogViewerController* logViewerOf() const { return logViewer.get(); }

 private:
  void loadResources();
  void initializeMainFrame(const wxIcon& icon);
  void customizeMenu(wxMenu* menu, const wxString& menuName);
  void bindEvents();
  void bindThreadEvents();
  bool checkClientId();
  // Where the start first shows something to a person, it looks once for an exit signal:
  // after one, nothing is shown, and the exit request the signal queued ends the program in
  // order once the main loop runs. The desktop program's log records each showing, which
  // tells a signal that came after the look from one that came before.
  bool mayShowAtStart(const char* shown);
  void setHubCounts();

  // The model, as the engine (or the service's poll) reports it.
  void handleConnectionEvent(wxThreadEvent& event);
  void handleDeviceEvent(wxThreadEvent& event);
  void handleGroupEvent(wxThreadEvent& event);
  void handleDeviceUsbPath(wxThreadEvent& event);
  void handleBindAck(wxThreadEvent& event);
  void handleLookupStatusText(wxThreadEvent& event);
  void handleLookupStateChange(wxThreadEvent& event);
  void handleShowMainWindow(wxThreadEvent& event);
  void handleHideMainWindow(wxThreadEvent& event);
  void handleDisplaySingleMessageBox(wxThreadEvent& event);
  void handleDisplayCoalescableMessageBox(wxThreadEvent& event);
  void handleRequestDevicePassword(wxThreadEvent& event);
  // Into the window of collected messages; once the program ends on an exit signal, into the
  // log alone, as every message shown after one is: no box waits for a person who asked the
  // program to end, and no message is lost.
  void collectMessage(const wxString& message, long style);
  void handleShowAbout(wxThreadEvent& event);

  // The window, the tree and the menus.
  void handleSize(wxSizeEvent& event);
  void handleMove(wxMoveEvent& event);
  void handleCloseWindow(wxCloseEvent& event);
  void handleTreeItemActivated(wxTreeEvent& event);
  void handleTreeItemCollapsed(wxTreeEvent& event);
  void handleTreeSelectionChanged(wxTreeEvent& event);
  void handleUseDeviceMenuitemClick(wxCommandEvent& event);
  void handleUseGroupMenuitemClick(wxCommandEvent& event);
  void handleRefreshMenuitemClick(wxCommandEvent& event);
  void handleExitMenuitemClick(wxCommandEvent& event);
  void handleAlwaysOnTopMenu(wxCommandEvent& event);
  void handleSystemMessagesMenu(wxCommandEvent& event);
  void handleLatencyGraphMenu(wxCommandEvent& event);
  void handleAboutMenu(wxCommandEvent& event);
  void handleOnlineManualMenuitemClick(wxCommandEvent& event);

  // The dialogs and viewers (GUIControllerDialogs.cpp).
  void bindDialogCommands();
  void handlePreferencesMenu(wxCommandEvent& event);
  void handleSpecifyHubsMenu(wxCommandEvent& event);
  void handleHideHubsMenu(wxCommandEvent& event);
  void handleHubCredentialsMenu(wxCommandEvent& event);
  void handleShowLatencyGraph(wxThreadEvent& event);
  void handleStatisticsViewerClose(wxCloseEvent& event);

  // The client-id prompt while it is shown.
  wxTextEntryDialog* modalDialog = nullptr;
  std::unique_ptr<QmuiTaskbarIcon> trayIcon;
  wxFrame* frame = nullptr;
  SortedTreeCtrl* tree = nullptr;
  std::unique_ptr<DetailsPane> pane;
  std::unique_ptr<HubTree> hubs;
  wxStatusBar* statusBar = nullptr;
  bool startMinimized = false;
  bool clientIdPromptShown = false;
  std::unique_ptr<wxMenu> serverMenu;
  std::unique_ptr<wxMenu> deviceMenu;
  std::unique_ptr<wxMenu> groupMenu;
  // After the menus, which it prepares, and before the commands, which pop it up.
  std::unique_ptr<ContextMenus> contextMenus;
  std::unique_ptr<MainWindowCommands> commands;
  CollectedMessagesBox collectedMessages;
  // A single message box's modal loop runs.
  bool singleMessageShown = false;
  // After the tree, which names the devices and hubs it asks for.
  std::unique_ptr<DevicePasswordPrompts> passwordPrompts;
  OpenModalDialogs openDialogs;
  EventBindings threadBindings;
  // Made hidden with the window; goes before it.
  std::unique_ptr<CustomLogViewerController> logViewer;
  // At most one; a child window, destroyed when it is closed.
  StatisticsViewer* statisticsViewer = nullptr;
};
