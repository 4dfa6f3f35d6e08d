#pragma once
#include <wx/msgdlg.h>
// After wx/msgdlg.h, which it builds on.
#include <wx/generic/msgdlgg.h>

#include "core/EventBindings.h"

// The desktop program's word on a start it refuses (StartRefusal), and the front end's on a
// service it cannot use: a person who started it from a menu or a launcher has no terminal
// in which to read the printed reason. A box with the program's name for its title and only
// OK, shown before any window of the program exists, once the refused start has let go of
// all it took. An exit request while it is open (a signal) closes it as OK does, so that the
// box never keeps the program from ending. Main thread.
class StartRefusalBox : public wxGenericMessageDialog {
 public:
  // Shows the reason with the icon and returns once the box is closed.
  static void show(const wxString& reason, long icon = wxICON_ERROR);

 private:
  StartRefusalBox(const wxString& reason, long icon);
  void handleExitRequest(wxThreadEvent& event);

  EventBindings bindings;
};
