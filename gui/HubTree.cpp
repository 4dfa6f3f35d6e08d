/*
 * Mirrors the engine's reports as tree items, with the attached records as the only index: a
 * lookup by id walks the tree and compares records. The apply methods find the item, then append,
 * update or delete it, exchange its record and sort its siblings. The root must be there before
 * the first hub report, and a hub's item before the reports of its groups and devices, while a
 * device may come before its group. Pointers from hubRecord and deviceRecord reach into these
 * records and end when a record is replaced or its item deleted.
 */
#include "HubTree.h"

#include <wx/imaglist.h>

#include <vector>

#include "BitmapResource.h"
#include "DetailsPaneRows.h"
#include "SortedTreeCtrl.h"
#include "TreeItemData.h"
#include "TreeLabels.h"
#include "core/Application.h"
#include "core/ConnectionTexts.h"
#include "core/ItemState.h"
#include "core/Language.h"

namespace {

constexpr int kImageSize = 16;
constexpr std::uint8_t kGone = 0;

// Sort class 2 stands for hubs without a connection; applyConnection drops the children of such a
// hub.
bool isConnected(std::int32_t state) { return hubSortClass(state) != 2; }

}  // namespace

HubTree::HubTree(SortedTreeCtrl* treeCtrl, Application* engine)
    : tree(treeCtrl), application(engine) {}

void HubTree::createImageList() {
  auto* images = new wxImageList(kImageSize, kImageSize, true, 1);
  for (const char* name : treeImageNames()) {
    const wxImage image = GetImageResource(name);
    images->Add(image.IsOk() ? wxBitmap(image, -1) : wxBitmap(kImageSize, kImageSize));
  }
  tree->AssignImageList(images);
}

void HubTree::addRoot() {
  // The root carries a record too, because keepSelectionOfOneKind clears a selection with an item
  // that has none, even the root on its own.
  tree->AddRoot(translate("TREE_ROOT_LABEL"), kImageRoot, kImageRoot, new RootTreeItemData);
}

wxTreeItemId HubTree::root() const { return tree->GetRootItem(); }

// Depth first: a child is tested before its own subtree, and that before the next sibling; `from`
// itself is not tested. The predicate must accept a null record. Each level of the recursion has
// its own cookie, so the walks do not disturb one another.
template <class Matches>
wxTreeItemId HubTree::findFirst(const wxTreeItemId& from, const Matches& matches) const {
  wxTreeItemIdValue cookie;
  for (wxTreeItemId child = tree->GetFirstChild(from, cookie); child.IsOk();
       child = tree->GetNextChild(from, cookie)) {
    if (matches(recordOf(*tree, child))) return child;
    const wxTreeItemId below = findFirst(child, matches);
    if (below.IsOk()) return below;
  }
  return wxTreeItemId();
}

wxTreeItemId HubTree::findHubItem(std::uint16_t connectionId) const {
  if (!root().IsOk()) return wxTreeItemId();
  return findFirst(root(), [&](const TreeItemData* record) {
    return record && record->kind == TREE_ITEM_HUB &&
           static_cast<const ConnectionTreeItemData*>(record)->hub.connectionId == connectionId;
  });
}

wxTreeItemId HubTree::findGroupItem(std::uint16_t connectionId, std::uint8_t group) const {
  if (!root().IsOk()) return wxTreeItemId();
  return findFirst(root(), [&](const TreeItemData* record) {
    if (!record || record->kind != TREE_ITEM_GROUP) return false;
    const GroupEvent& found = static_cast<const GroupTreeItemData*>(record)->group;
    return found.connectionId == connectionId && found.group == group;
  });
}

// The group is not asked for, so a device is also found under the group it had before; applyDevice
// needs that to move it.
wxTreeItemId HubTree::findDeviceItem(std::uint32_t address, std::uint16_t connectionId) const {
  if (!root().IsOk()) return wxTreeItemId();
  return findFirst(root(), [&](const TreeItemData* record) {
    if (!record || record->kind != TREE_ITEM_DEVICE) return false;
    const DeviceEvent& found = static_cast<const DeviceTreeItemData*>(record)->device;
    return found.connectionId == connectionId && found.address == address;
  });
}

const ConnectionEvent* HubTree::hubRecord(std::uint16_t connectionId) const {
  const auto* record =
      recordAs<ConnectionTreeItemData>(*tree, findHubItem(connectionId), TREE_ITEM_HUB);
  return record ? &record->hub : nullptr;
}

const DeviceEvent* HubTree::deviceRecord(std::uint32_t address, std::uint16_t connectionId) const {
  const auto* record =
      recordAs<DeviceTreeItemData>(*tree, findDeviceItem(address, connectionId), TREE_ITEM_DEVICE);
  return record ? &record->device : nullptr;
}

int HubTree::countHubs() const {
  return root().IsOk() ? static_cast<int>(tree->GetChildrenCount(root(), false)) : 0;
}

int HubTree::countActiveHubs() const {
  int active = 0;
  if (!root().IsOk()) return active;
  wxTreeItemIdValue cookie;
  for (wxTreeItemId hub = tree->GetFirstChild(root(), cookie); hub.IsOk();
       hub = tree->GetNextChild(root(), cookie)) {
    const auto* record = recordAs<ConnectionTreeItemData>(*tree, hub, TREE_ITEM_HUB);
    if (record && record->hub.state == CONN_STATE_ACTIVE) ++active;
  }
  return active;
}

std::map<wxString, int> HubTree::countHubsByState() const {
  std::map<wxString, int> counts;
  if (!root().IsOk()) return counts;
  wxTreeItemIdValue cookie;
  for (wxTreeItemId hub = tree->GetFirstChild(root(), cookie); hub.IsOk();
       hub = tree->GetNextChild(root(), cookie)) {
    if (const auto* record = recordAs<ConnectionTreeItemData>(*tree, hub, TREE_ITEM_HUB)) {
      ++counts[hubStateText(record->hub)];
    }
  }
  return counts;
}

void HubTree::applyConnection(const ConnectionEvent& event) {
  wxTreeItemId item = findHubItem(event.connectionId);
  if (event.clientError == CLOSE_REASON_HIDDEN) {
    if (item.IsOk()) {
      tree->DeleteChildren(item);
      tree->Delete(item);
    }
    return;
  }
  const bool hideUnauthorized = application->configReadBool("/General/HideUnathorized", false);
  const wxString label = hubLabel(event);
  wxString peer;
  if (item.IsOk()) {
    // The old peer must be copied out here, before replaceRecord deletes the record that holds it.
    if (const auto* old = recordAs<ConnectionTreeItemData>(*tree, item, TREE_ITEM_HUB)) {
      peer = old->hub.peer;
    }
    tree->SetItemText(item, label);
  } else {
    item = tree->AppendItem(root(), label, hubImageIndex(event));
  }
  // The report's own peer wins, then the one already known, and only then is the application
  // asked. A report with an empty peer thus does not wipe out a known one.
  if (!event.peer.empty()) peer = event.peer;
  if (peer.empty()) peer = application->getConnectionIpAsString(event.connectionId);
  auto* record = new ConnectionTreeItemData(event);
  record->hub.peer = peer;
  replaceRecord(item, record);
  tree->SetItemImage(item, hubImageIndex(event));
  tree->SortChildren(root());
  if (!isConnected(event.state)) tree->DeleteChildren(item);
  // Deletion comes last because the steps above need a valid item; a hub first reported as closed
  // is therefore added and removed within one call.
  if ((event.state == CONN_STATE_CLOSED || event.state == CONN_STATE_FAILED) && hideUnauthorized) {
    tree->Delete(item);
  }
}

// Takes the event by value, since gaps in it are filled from the old record before it is stored.
// An item whose group is unchanged is updated in place; otherwise it is deleted and added again
// further down. True means only that the hub is known, also when the device ends up without an
// item.
bool HubTree::applyDevice(DeviceEvent event) {
  const wxTreeItemId hub = findHubItem(event.connectionId);
  if (!hub.IsOk()) return false;
  const wxString label = deviceLabel(event);
  wxTreeItemId item = findDeviceItem(event.address, event.connectionId);
  if (item.IsOk()) {
    const DeviceEvent old = recordAs<DeviceTreeItemData>(*tree, item, TREE_ITEM_DEVICE)->device;
    // For a device in use elsewhere, a report without a path keeps the path known so far; in the
    // other cases the path is dropped.
    const bool usedElsewhere = event.state == itemstate::kInUse && !event.isHeldByThisClient();
    if (!usedElsewhere) {
      // The details pane asks the application for the path again.
      event.usbPath.clear();
    } else if (event.usbPath.empty()) {
      event.usbPath = old.usbPath;
    }
    // A negative speed counts as not reported: -1 after a stored 3 leaves 3.
    if (event.speed < 0) event.speed = old.speed;
    // An item cannot change its parent, so a device going from group 2 to group 3 is deleted here
    // and appended under the new group below.
    if (old.group != event.group) {
      tree->Delete(item);
      item = wxTreeItemId();
    } else if (event.state != kGone) {
      tree->SetItemText(item, label);
      replaceRecord(item, new DeviceTreeItemData(event));
      tree->SortChildren(tree->GetItemParent(item));
      return true;
    } else {
      tree->Delete(item);
      item = wxTreeItemId();
    }
  }
  // Group 0 gets no item: a device moved from group 2 to group 0 was deleted above and stays out
  // of the tree.
  if (event.state == kGone || event.group == 0) return true;
  wxTreeItemId group = findGroupItem(event.connectionId, event.group);
  // Tells whether a second sort is needed. It stays the group when that exists, and becomes the
  // hub when a new placeholder has to be placed among the hub's groups.
  wxTreeItemId sorted = group;
  if (group.IsOk()) {
    tree->SetItemTextColour(group, *wxBLACK);
  } else {
    // Its group has not been reported yet: a placeholder, which that report labels.
    group = tree->AppendItem(hub, wxString(), kImageGroup, -1,
                             new GroupTreeItemData(GroupTreeItemData::placeholderFrom(event)));
    sorted = hub;
  }
  tree->AppendItem(group, label, deviceImageIndex(event), -1, new DeviceTreeItemData(event));
  tree->SortChildren(group);
  if (sorted != group) tree->SortChildren(sorted);
  return true;
}

void HubTree::applyGroup(const GroupEvent& event) {
  const wxTreeItemId item = findGroupItem(event.connectionId, event.group);
  if (item.IsOk()) {
    if (event.state == kGone) {
      tree->DeleteChildren(item);
      tree->Delete(item);
      return;
    }
    // The devices below stay; only record and label change, which is also how a placeholder gets
    // its real data. Any other state leaves both as they are.
    if (event.state == itemstate::kFree || event.state == itemstate::kInUse) {
      replaceRecord(item, new GroupTreeItemData(event));
      tree->SetItemText(item, groupLabel(event));
      if (event.state == itemstate::kInUse) tree->SetItemTextColour(item, *wxBLACK);
    }
    tree->SortChildren(tree->GetItemParent(item));
    return;
  }
  if (event.state == kGone) return;
  const wxTreeItemId hub = findHubItem(event.connectionId);
  if (!hub.IsOk()) return;
  tree->AppendItem(hub, groupLabel(event), kImageGroup, -1, new GroupTreeItemData(event));
  tree->SortChildren(hub);
}

// The tree takes ownership of the new record. Whatever is still needed from the old one must be
// copied before the call. An item without a record works too, since deleting null does nothing.
void HubTree::replaceRecord(const wxTreeItemId& item, TreeItemData* record) {
  // The tree deletes a record with its item, but not one replaced.
  delete tree->GetItemData(item);
  tree->SetItemData(item, record);
}

bool HubTree::isFocused(const wxTreeItemId& item) const {
  const wxTreeItemId focused = tree->GetFocusedItem();
  return focused.IsOk() && focused == item;
}

bool HubTree::applyUsbPath(std::uint32_t address, std::uint16_t connectionId,
                           const wxString& path) {
  if (!findHubItem(connectionId).IsOk()) return false;
  const wxTreeItemId item = findDeviceItem(address, connectionId);
  auto* record = recordAs<DeviceTreeItemData>(*tree, item, TREE_ITEM_DEVICE);
  if (!record) return false;
  // Keeps the part before the first comma: "a,b" becomes "a", and a path without a comma is kept
  // whole.
  record->device.usbPath = path.BeforeFirst(',');
  return isFocused(item);
}

bool HubTree::applySpeed(std::uint32_t address, std::uint16_t connectionId, std::int32_t speed) {
  if (!findHubItem(connectionId).IsOk()) return false;
  const wxTreeItemId item = findDeviceItem(address, connectionId);
  auto* record = recordAs<DeviceTreeItemData>(*tree, item, TREE_ITEM_DEVICE);
  if (!record) return false;
  record->device.speed = speed;
  return isFocused(item);
}

void HubTree::setSearchText(const wxString& text) {
  if (root().IsOk()) tree->SetItemText(root(), translate("TREE_ROOT_LABEL") + " " + text);
}

void HubTree::removeClosedHubs() {
  if (!root().IsOk()) return;
  // Gathered first: a deletion would move the walk's place among the siblings.
  std::vector<wxTreeItemId> closed;
  wxTreeItemIdValue cookie;
  for (wxTreeItemId hub = tree->GetFirstChild(root(), cookie); hub.IsOk();
       hub = tree->GetNextChild(root(), cookie)) {
    const auto* record = recordAs<ConnectionTreeItemData>(*tree, hub, TREE_ITEM_HUB);
    if (record && record->hub.state == CONN_STATE_CLOSED) closed.push_back(hub);
  }
  for (const wxTreeItemId& hub : closed) {
    tree->DeleteChildren(hub);
    tree->Delete(hub);
  }
  wxArrayTreeItemIds selected;
  if (tree->GetSelections(selected) == 0) tree->SelectItem(root());
}

void HubTree::keepSelectionOfOneKind() {
  wxArrayTreeItemIds selected;
  if (tree->GetSelections(selected) == 0) return;
  const TreeItemData* first = recordOf(*tree, selected[0]);
  for (const wxTreeItemId item : selected) {
    const TreeItemData* record = recordOf(*tree, item);
    // Each item is compared with the first, so one stray kind or missing record clears the whole
    // selection; a single item with a record passes.
    if (!first || !record || record->kind != first->kind) {
      tree->UnselectAll();
      return;
    }
  }
}

void HubTree::collapsed(const wxTreeItemId& item) {
  if (item.IsOk() && item == root()) tree->CollapseAllChildren(root());
}
