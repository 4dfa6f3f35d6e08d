#pragma once
// The small dialog, built in code, that asks for a hub's address and, in its advanced
// mode, a TCP port ("Add Known Hub", "Add Hidden Hub"). It is a child window of its list
// dialog and dies with it. Main thread only.
#include <wx/string.h>

#include <cstdint>

class wxButton;
class wxCommandEvent;
class wxDialog;
class wxKeyEvent;
class wxStaticText;
class wxTextCtrl;
class wxWindow;

class AddHubDialog {
 public:
  struct Identity {
    int dialogId;
    const char* title;
    const char* windowName;
  };

  // Builds the dialog hidden, in standard mode, its fields reset; defaultPort is what an
  // empty or unreadable port field stands for.
  AddHubDialog(wxWindow* listDialog, const Identity& identity, std::int32_t defaultPort);
  AddHubDialog(const AddHubDialog&) = delete;
  AddHubDialog& operator=(const AddHubDialog&) = delete;

  // Runs the dialog modally over the list dialog; true on OK, with the address as typed and
  // the port the fields give (also while the port row is hidden).
  bool ask(wxString& address, std::int32_t& port);
  // An empty address (OK disabled) and the default port.
  void reset();
  wxDialog* window() const { return dialog; }

 private:
  void handleAdvancedButtonClick(wxCommandEvent& event);
  void handleAddressTextChange(wxCommandEvent& event);
  void handleAddDialogCharHook(wxKeyEvent& event);

  std::int32_t defaultPort;
  bool advancedMode = false;
  wxDialog* dialog = nullptr;
  wxTextCtrl* addressField = nullptr;
  wxTextCtrl* portField = nullptr;
  wxStaticText* portLabel = nullptr;
  wxButton* okButton = nullptr;
  wxButton* modeButton = nullptr;
};
