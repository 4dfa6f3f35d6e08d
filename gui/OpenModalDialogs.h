#pragma once
// The modal dialogs the program shows at this moment, newest last, as the framework reports
// them when their modal loops start and end. The window's controller uses it so that the
// exit never destroys the main window under a running modal loop: it closes them first.
// Main thread.
#include <wx/modalhook.h>

#include <vector>

class OpenModalDialogs : public wxModalDialogHook {
 public:
  // Registered with the framework for the object's lifetime.
  OpenModalDialogs();
  ~OpenModalDialogs() override;

  bool any() const { return !dialogs.empty(); }
  // Ends each open dialog's modal loop as a cancel; their loops end once control returns to
  // them.
  void cancelAll();

 protected:
  int Enter(wxDialog* dialog) override;
  void Exit(wxDialog* dialog) override;

 private:
  std::vector<wxDialog*> dialogs;
};
