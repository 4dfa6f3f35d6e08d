#pragma once
// The window that collects messages which may come in bursts (event 31): one row each, with
// an error, warning or information icon by the message's style, written to the log as well.
// Built from the layout's "ListMsgBox" on the first message, over the main frame; shown and
// raised by the first message after it was built or closed, later ones only add rows. OK and
// the close box empty it and hide it; it is never destroyed by hand.
//
// Held by value by the main window's controller, which must destroy it before the frame is
// deleted (the controller goes right after its stop, the frame only when the framework is
// next idle). Main thread.
#include <wx/dialog.h>
#include <wx/string.h>

class wxCloseEvent;
class wxCommandEvent;
class wxListCtrl;

class CollectedMessagesBox {
 public:
  CollectedMessagesBox() = default;
  ~CollectedMessagesBox();
  CollectedMessagesBox(const CollectedMessagesBox&) = delete;
  CollectedMessagesBox& operator=(const CollectedMessagesBox&) = delete;

  // `parent` is the dialog's parent when this message is the first.
  void add(wxWindow* parent, const wxString& message, long style);

  // For tests: whether it was built, whether it is shown, and its rows.
  bool built() const { return list != nullptr; }
  bool shown() const { return built() && dialog.IsShown(); }
  int rows() const { return count; }
  wxString row(int index) const;
  int rowIcon(int index) const;
  // What OK does.
  void pressOk();

 private:
  void build(wxWindow* parent);
  void handleOk(wxCommandEvent& event);
  void handleClose(wxCloseEvent& event);

  wxDialog dialog;
  wxListCtrl* list = nullptr;
  bool showPending = false;
  int count = 0;
};
