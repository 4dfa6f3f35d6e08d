/*
 * Orders siblings by hub class, then by label.
 */
#include "SortedTreeCtrl.h"

#include "TreeItemData.h"
#include "TreeLabels.h"

wxIMPLEMENT_DYNAMIC_CLASS(SortedTreeCtrl, wxTreeCtrl);

int SortedTreeCtrl::OnCompareItems(const wxTreeItemId& first, const wxTreeItemId& second) {
  const auto* hub = recordAs<ConnectionTreeItemData>(*this, first, TREE_ITEM_HUB);
  const auto* other = recordAs<ConnectionTreeItemData>(*this, second, TREE_ITEM_HUB);
  if (hub && other) {
    // A lower class sorts first; equal classes, and pairs without two hub records, fall through to
    // the labels.
    const int classes = hubSortClass(hub->hub.state) - hubSortClass(other->hub.state);
    if (classes != 0) return classes;
  }
  return GetItemText(first).compare(GetItemText(second));
}
