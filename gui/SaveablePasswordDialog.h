#pragma once
// The prompt for a device's password: a masked field and a "Save Password" box, run
// modally over `parent` from the constructor, wide enough to show its title (which names the
// device) whole where the display allows. Afterwards the password is what was typed
// when OK ended the prompt (not trimmed, possibly empty) and empty otherwise; the save flag
// is true only after OK with the box ticked. The password is kept in memory only, until the
// object goes, and never logged. Main thread.
#include <wx/dialog.h>
#include <wx/event.h>
#include <wx/string.h>

class SaveablePasswordDialog : public wxEvtHandler {
 public:
  SaveablePasswordDialog(wxWindow* parent, const wxString& title);
  ~SaveablePasswordDialog() override;

  wxString getPassword() const { return password; }
  bool isSaveChecked() const { return save; }

  // Ends the loop of the prompt that runs over `parent` as Cancel does; nothing when none
  // runs.
  static void cancelOpen(const wxWindow* parent);

 private:
  void handleOkButton(wxCommandEvent& event);
  void handleCancelButton(wxCommandEvent& event);

  wxString password;
  bool save = false;
  wxDialog dialog;
};
