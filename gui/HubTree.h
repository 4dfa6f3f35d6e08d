#pragma once
// The hub tree's model side: the root, one item per hub connection, its groups and their
// devices, each carrying its record (TreeItemData); items are found, added, relabelled,
// moved and removed here as the engine's reports say. The window's handlers (GUIController)
// call it and then refresh the status bar and the details pane. Main thread.
#include <wx/string.h>
#include <wx/treectrl.h>

#include <cstdint>
#include <map>

class Application;
class ConnectionEvent;
class DeviceEvent;
class GroupEvent;
class SortedTreeCtrl;
class TreeItemData;

class HubTree {
 public:
  HubTree(SortedTreeCtrl* tree, Application* application);

  // The 21 images of the tree, owned by the tree; what cannot be decoded is an empty image,
  // so that the others keep their indexes.
  void createImageList();
  void addRoot();
  wxTreeItemId root() const;

  // The first match in tree order, anywhere below the root; an invalid id when none.
  wxTreeItemId findHubItem(std::uint16_t connectionId) const;
  wxTreeItemId findGroupItem(std::uint16_t connectionId, std::uint8_t group) const;
  wxTreeItemId findDeviceItem(std::uint32_t address, std::uint16_t connectionId) const;
  // The record the tree keeps for the hub or the device; null when the tree shows none.
  const ConnectionEvent* hubRecord(std::uint16_t connectionId) const;
  const DeviceEvent* deviceRecord(std::uint32_t address, std::uint16_t connectionId) const;
  int countActiveHubs() const;
  int countHubs() const;
  // How many hubs show each state text, in ascending order of the texts.
  std::map<wxString, int> countHubsByState() const;

  // A hub's new state: its item added, relabelled or removed (hidden hubs always; closed or
  // failed ones too when "/General/HideUnathorized" is set), its groups and devices removed
  // once it is no longer connected.
  void applyConnection(const ConnectionEvent& event);
  // False when the device's hub is not in the tree, which leaves the device out.
  bool applyDevice(DeviceEvent event);
  void applyGroup(const GroupEvent& event);
  // True when the device's item is the focused one, whose details then changed.
  bool applyUsbPath(std::uint32_t address, std::uint16_t connectionId, const wxString& path);
  bool applySpeed(std::uint32_t address, std::uint16_t connectionId, std::int32_t speed);
  // The root's label during the first search for hubs, then with the text empty.
  void setSearchText(const wxString& text);
  // Removes the closed hubs; selects the root when nothing stays selected.
  void removeClosedHubs();
  // A selection holds items of one kind only; a mixed one is cleared.
  void keepSelectionOfOneKind();
  // Collapsing the root collapses everything below it too.
  void collapsed(const wxTreeItemId& item);

 private:
  template <class Matches>
  wxTreeItemId findFirst(const wxTreeItemId& from, const Matches& matches) const;
  bool isFocused(const wxTreeItemId& item) const;
  void replaceRecord(const wxTreeItemId& item, TreeItemData* record);

  SortedTreeCtrl* tree;
  Application* application;
};
