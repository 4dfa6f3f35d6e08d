#pragma once
// The window that collects messages which may come in bursts (event 31): one row each, with
// an error, warning or information icon by the message's style, written to the log as well.
// Built from the layout's "ListMsgBox" on the first message, over the main frame; shown and
// raised by the first message after it was built or closed, later ones only add rows. OK and
// the close box empty it and hide it; it is never destroyed by hand.
//
// A hub can send messages by the thousand: the window keeps only the newest kMaxRows rows
// (the log keeps every message), shows each cut as shownMessageText cuts it, grows no taller
// than kMaxGrownRows rows, and sizes its column to its rows once the main thread has handled
// what was queued (when it is next idle), so that a burst costs one measure, not one a row.
//
// Held by value by the main window's controller, which must destroy it before the frame is
// deleted (the controller goes right after its stop, the frame only when the framework is
// next idle). Main thread.
#include <wx/dialog.h>
#include <wx/string.h>

class wxCloseEvent;
class wxCommandEvent;
class wxIdleEvent;
class wxListCtrl;

class CollectedMessagesBox {
 public:
  static constexpr int kMaxRows = 300;
  static constexpr int kMaxGrownRows = 16;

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
  // How often the column was sized to its rows.
  int columnMeasures() const { return measures; }
  // What OK does.
  void pressOk();

 private:
  void build(wxWindow* parent);
  // Sizes the column to its rows and the dialog to the rows it shows.
  void layOut();
  void handleOk(wxCommandEvent& event);
  void handleClose(wxCloseEvent& event);
  void handleIdle(wxIdleEvent& event);

  wxDialog dialog;
  wxListCtrl* list = nullptr;
  bool showPending = false;
  int count = 0;
  bool layoutDue = false;
  int measures = 0;
};
