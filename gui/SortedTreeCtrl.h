#pragma once
// The hub tree: the framework's tree, with siblings ordered as the user reads them. Active
// hubs come first, hubs being connected next, closed and failed hubs last, each class in
// label order; groups and devices in label order. The layout resource creates it by its
// class name "SortedTreeCtrl". Main thread.
#include <wx/treectrl.h>

class SortedTreeCtrl : public wxTreeCtrl {
 public:
  SortedTreeCtrl() = default;

 protected:
  int OnCompareItems(const wxTreeItemId& first, const wxTreeItemId& second) override;

 private:
  wxDECLARE_DYNAMIC_CLASS(SortedTreeCtrl);
};
