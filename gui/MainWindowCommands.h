#pragma once
// The main window's commands that act on hubs, groups and devices, and the menu-bar commands
// Preferences and Create Support File. Each reads settings or the focused tree item and
// posts one event for the engine (or, in the front end of a service, for the service); none
// changes the model itself. The rename prompts copy what they post out of the item's record
// before they open, since the tree may replace the record while a prompt's loop runs.
//
// Binds its handlers on the frame when made; a command whose target is missing, carries no
// record or a record of another kind does nothing. Main thread.
#include <wx/event.h>

class Application;
class ContextMenus;
class SortedTreeCtrl;
class wxFrame;
class wxTreeEvent;

class MainWindowCommands : public wxEvtHandler {
 public:
  MainWindowCommands(wxFrame* frame, SortedTreeCtrl* tree, ContextMenus& menus,
                     Application* application);

 private:
  void handleTreeItemRightClick(wxTreeEvent& event);
  // The menu key; a right-click brings this event too, right after its own.
  void handleTreeItemMenu(wxTreeEvent& event);
  void handleCreateSupportFileMenuitemClick(wxCommandEvent& event);
  void handleClickConnectWebUi(wxCommandEvent& event);
  void handleRenameServerMenuitemClick(wxCommandEvent& event);
  void handleKnownHubMenuitemClick(wxCommandEvent& event);
  void handleHideHubMenuitemClick(wxCommandEvent& event);
  void handleEnableAutoConnectGroupMenuitemClick(wxCommandEvent& event);
  void handleRenameGroupMenuitemClick(wxCommandEvent& event);
  void handleDeviceNicknameMenuitemClick(wxCommandEvent& event);
  void handlePowerCycleMenuitemClick(wxCommandEvent& event);
  // Posts the event when the hub's "<address>:<port>" is not in the list yet.
  template <int Id>
  void addHubToList(const wxString& listKey, bool byPeer);

  wxFrame* frame;
  SortedTreeCtrl* tree;
  ContextMenus& menus;
  Application* application;
  // The right-click's menu was shown; the menu event that follows it is the same request.
  bool rightClickHandled = false;
};
