#pragma once
// The hub tree's context menus: which one a right-click (or the menu key) on an item opens,
// and how each is prepared for its item before it pops up: labels and enabled states by the
// item's state, the hub's firmware, the automatic-use rules and the client driver. The menus
// are the controller's, loaded once and reused; the settings' trimming may have removed
// items, which are then left out here. Main thread.
#include <wx/treebase.h>

#include <memory>

class Application;
class ConnectionEvent;
class DeviceEvent;
class GroupEvent;
class HubTree;
class SortedTreeCtrl;
class wxMenu;
class wxMenuItem;

class ContextMenus {
 public:
  ContextMenus(SortedTreeCtrl* tree, const HubTree& hubs, Application* application,
               wxMenu* serverMenu, wxMenu* deviceMenu, wxMenu* groupMenu);
  ~ContextMenus();
  ContextMenus(const ContextMenus&) = delete;
  ContextMenus& operator=(const ContextMenus&) = delete;

  // Selects the item (keeping the rest of the selection) and pops up its kind's menu over
  // the tree; the root and items without a record get none. Returns when the menu closes.
  void showFor(const wxTreeItemId& item);

  // The preparations alone; the device's is false (and nothing is changed) when the device's
  // parent is not a group.
  void prepareHubMenu(const ConnectionEvent& hub);
  void prepareGroupMenu(const GroupEvent& group);
  bool prepareDeviceMenu(const wxTreeItemId& deviceItem);

  // The virtual-port item while it is out of the device menu, else null.
  const wxMenuItem* detachedVirtualPortItem() const { return virtualPortMenuItem.get(); }

 private:
  void placeVirtualPortItem(bool offered);

  SortedTreeCtrl* tree;
  const HubTree& hubs;
  Application* application;
  wxMenu* serverMenu;
  wxMenu* deviceMenu;
  wxMenu* groupMenu;
  // Held while it is out of the menu; freed with this object when it is still out then.
  std::unique_ptr<wxMenuItem> virtualPortMenuItem;
};
