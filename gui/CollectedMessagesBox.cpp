/*
 * Gathers messages as rows of one reusable dialog. The first add builds the dialog; each add logs
 * its message, appends a row and marks the layout as due. While a showing is pending, layout and
 * display follow at once, otherwise the idle handler does the layout later. Closing clears the
 * rows and makes a showing pending again, so the next message reopens the same dialog.
 */
#include "CollectedMessagesBox.h"

#include <wx/button.h>
#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/log.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>

#include "BitmapResource.h"
#include "MessageLogRecord.h"
#include "ShownMessageText.h"

namespace {

// The values are indexes into the image list, so they must follow the order in which build adds
// the three images.
enum Icon : int { kErrorIcon = 0, kWarningIcon = 1, kInformationIcon = 2 };
constexpr int kIconSize = 24;
constexpr int kRowHeight = 32;
constexpr int kWidth = 660;

}  // namespace

CollectedMessagesBox::~CollectedMessagesBox() {
  if (built()) {
    dialog.Unbind(wxEVT_CLOSE_WINDOW, &CollectedMessagesBox::handleClose, this);
    dialog.Unbind(wxEVT_BUTTON, &CollectedMessagesBox::handleOk, this, XRCID("okButton"));
    dialog.Unbind(wxEVT_IDLE, &CollectedMessagesBox::handleIdle, this);
  }
}

void CollectedMessagesBox::build(wxWindow* parent) {
  wxXmlResource::Get()->LoadDialog(&dialog, parent, "ListMsgBox");
  dialog.SetTitle("Remoxa Manager");
  dialog.Bind(wxEVT_CLOSE_WINDOW, &CollectedMessagesBox::handleClose, this);
  dialog.Bind(wxEVT_BUTTON, &CollectedMessagesBox::handleOk, this, XRCID("okButton"));
  dialog.Bind(wxEVT_IDLE, &CollectedMessagesBox::handleIdle, this);
  list = XRCCTRL(dialog, "mainListCtrl", wxListCtrl);
  list->SetBackgroundColour(dialog.GetBackgroundColour());
  list->InsertColumn(0, "Message", wxLIST_FORMAT_LEFT);
  dialog.SetSize(600, 80);
  dialog.Centre(wxBOTH);
  auto* icons = new wxImageList(kIconSize, kIconSize, true);
  for (const char* name : {"sign-error-icon.png", "sign-warning-icon.png", "sign-info-icon.png"}) {
    const wxImage image = GetImageResource(name);
    // An empty image keeps the others at their indexes.
    icons->Add(image.IsOk() ? wxBitmap(image, -1) : wxBitmap(kIconSize, kIconSize));
  }
  // AssignImageList hands the image list over to the control, which deletes it; SetImageList would
  // leave that to the caller.
  list->AssignImageList(icons, wxIMAGE_LIST_SMALL);
  showPending = true;
}

void CollectedMessagesBox::add(wxWindow* parent, const wxString& message, long style) {
  if (!built()) build(parent);
  logMessage("handleDisplayCoalescableMessageBox", message, style);
  const wxLogLevel level = messageLogLevel(style);
  const int icon = level == wxLOG_Error     ? kErrorIcon
                   : level == wxLOG_Warning ? kWarningIcon
                                            : kInformationIcon;
  // At 300 rows the oldest goes and count drops to 299, which is then the index where the new row
  // is appended.
  if (count == kMaxRows) {
    list->DeleteItem(0);
    --count;
  }
  list->InsertItem(count, shownMessageText(message), icon);
  ++count;
  layoutDue = true;
  // The dialog needs its size before it appears, so this case does not wait for idle; layOut
  // clears layoutDue, which spares a second measure for the same row.
  if (showPending) {
    showPending = false;
    layOut();
    dialog.Show();
    dialog.Raise();
  }
}

void CollectedMessagesBox::layOut() {
  layoutDue = false;
  list->SetColumnWidth(0, wxLIST_AUTOSIZE);
  ++measures;
  // Three rows give a height of 96; from 16 rows on it stays at 512.
  dialog.SetSize(kWidth, kRowHeight * std::min(count, kMaxGrownRows));
  list->Refresh();
}

void CollectedMessagesBox::handleIdle(wxIdleEvent& event) {
  event.Skip();
  if (layoutDue) layOut();
}

wxString CollectedMessagesBox::row(int index) const { return list->GetItemText(index); }

int CollectedMessagesBox::rowIcon(int index) const {
  wxListItem item;
  item.SetId(index);
  item.SetMask(wxLIST_MASK_IMAGE);
  list->GetItem(item);
  return item.GetImage();
}

void CollectedMessagesBox::pressOk() {
  // Goes through the dialog's event handling, so the handler bound in build runs as for a real
  // click.
  wxCommandEvent press(wxEVT_BUTTON, XRCID("okButton"));
  press.SetEventObject(&dialog);
  dialog.ProcessWindowEvent(press);
}

// Close sends wxEVT_CLOSE_WINDOW, so OK empties the rows through handleClose too.
void CollectedMessagesBox::handleOk(wxCommandEvent&) { dialog.Close(); }

void CollectedMessagesBox::handleClose(wxCloseEvent& event) {
  list->DeleteAllItems();
  count = 0;
  layoutDue = false;
  showPending = true;
  // The framework's own handling hides the dialog.
  event.Skip();
}
