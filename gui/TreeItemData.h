#pragma once
// The records the hub tree keeps on its items: the window's only copy of the model. Each is
// a value copy of the snapshot that last described its item and is owned by the tree, which
// deletes it with its item. Records are replaced, never changed, but for a device's USB path
// and speed and a hub's peer text. Main thread.
#include <wx/treectrl.h>

#include "core/ConnectionEvent.h"
#include "core/DeviceEvent.h"
#include "core/GroupEvent.h"

enum TreeItemKind : int {
  TREE_ITEM_ROOT = 0,
  TREE_ITEM_HUB = 1,
  TREE_ITEM_DEVICE = 2,
  TREE_ITEM_GROUP = 3,
};

class TreeItemData : public wxTreeItemData {
 public:
  explicit TreeItemData(int itemKind) : kind(itemKind) {}
  const int kind;
};

class RootTreeItemData : public TreeItemData {
 public:
  RootTreeItemData() : TreeItemData(TREE_ITEM_ROOT) {}
};

class ConnectionTreeItemData : public TreeItemData {
 public:
  explicit ConnectionTreeItemData(const ConnectionEvent& event)
      : TreeItemData(TREE_ITEM_HUB), hub(event) {}
  ConnectionEvent hub;  // its peer is the address shown to the user
};

class DeviceTreeItemData : public TreeItemData {
 public:
  explicit DeviceTreeItemData(const DeviceEvent& event)
      : TreeItemData(TREE_ITEM_DEVICE), device(event) {
    // The item's label carries the nickname.
    device.nickname.clear();
  }
  DeviceEvent device;
};

class GroupTreeItemData : public TreeItemData {
 public:
  explicit GroupTreeItemData(const GroupEvent& event)
      : TreeItemData(TREE_ITEM_GROUP), group(event) {}
  // A group the tree has not seen yet, known only from one of its devices; its own report
  // gives it its names later.
  static GroupEvent placeholderFrom(const DeviceEvent& device) {
    GroupEvent group;
    group.connectionId = device.connectionId;
    group.group = device.group;
    group.state = device.state;
    group.serverSerial = device.serverSerial;
    group.serverName = device.serverName;
    group.serverInterfaceName = device.serverInterfaceName;
    group.connectionUUID = device.connectionUUID;
    group.boundConnectionUUID = device.boundConnectionUUID;
    group.boundConnectionIp = device.boundConnectionIp;
    group.boundConnectionIp6 = device.boundConnectionIp6;
    group.boundClientHostname = device.boundClientHostname;
    group.clientId = device.clientId;
    group.hideClientInfo = device.hideClientInfo;
    group.nickname = "(noname)";
    group.localName = "(noname)";
    return group;
  }
  GroupEvent group;
};

// The record of an item, or null when it carries none (or no record of ours).
inline const TreeItemData* recordOf(const wxTreeCtrl& tree, const wxTreeItemId& item) {
  return item.IsOk() ? dynamic_cast<const TreeItemData*>(tree.GetItemData(item)) : nullptr;
}
template <class Record>
Record* recordAs(const wxTreeCtrl& tree, const wxTreeItemId& item, int kind) {
  auto* record = const_cast<TreeItemData*>(recordOf(tree, item));
  return record && record->kind == kind ? static_cast<Record*>(record) : nullptr;
}
