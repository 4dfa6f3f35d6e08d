#pragma once
// One of the two lists of hub addresses the user edits: the known hubs
// ("/Settings/ManualHubs") and the hidden hubs ("/Settings/HiddenHubs"). The constructor
// loads the list dialog, runs it modally and returns when the user closes it; the caller
// destroys the object right away.
//
// Main thread only. The dialog never writes the lists itself but for one case: it hands the
// add and remove events to their handlers at once, and the engine's handlers (or the service's,
// through the front end's forwarders) store the change. The list box follows this dialog's own
// adds and removes that the settings took, until the next opening; one they refused leaves it
// as it was. An entry in identifier form (22 characters, neither ":" nor ".") has no handler
// that could drop it, so its removal takes it out of the stored list here; otherwise it would
// come back at the next opening.
#include <wx/dialog.h>
#include <wx/object.h>

#include <memory>

#include "AddHubDialog.h"

class Application;
class wxCommandEvent;
class wxKeyEvent;
class wxListBox;
class wxWindow;

// What sets the two lists apart.
struct HubListKind {
  const char* layoutName;
  const char* settingsKey;
  AddHubDialog::Identity addDialog;
  int addEvent;
  int removeEvent;
  // 0: an identifier-form entry's removal posts nothing.
  int removeIdentifierEvent;
  // Whether an add of an entry already listed (ignoring case) still posts the add event.
  bool postAddOfListedEntry;
  // Whether Cancel in the add dialog empties its fields too (else what was typed stays).
  bool resetAfterCancel;
};

class HubListDialogController : public wxObject {
 public:
  HubListDialogController(wxWindow* parent, Application* application, const HubListKind& kind);
  ~HubListDialogController() override;
  HubListDialogController(const HubListDialogController&) = delete;
  HubListDialogController& operator=(const HubListDialogController&) = delete;

  // Whether a list entry is in identifier form.
  static bool isIdentifierForm(const wxString& entry);

 private:
  void handleAddButtonClick(wxCommandEvent& event);
  void handleDelButtonClick(wxCommandEvent& event);
  void handleCharHook(wxKeyEvent& event);
  void removeSelectedHubs();
  void dropStoredEntry(const wxString& entry);

  const HubListKind& kind;
  Application* application;
  wxDialog listDialog;
  wxListBox* listBox = nullptr;
  std::unique_ptr<AddHubDialog> addDialog;
};
