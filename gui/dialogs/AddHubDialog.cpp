/*
 * Builds and runs a modal dialog that asks for a hub address and a port. The constructor lays out
 * the controls, binds the handlers and resets the fields; ask can then run any number of times,
 * and the fields keep their text between runs until reset is called. The text event of the address
 * field drives the OK button, while the mode button merely shows or hides the port row.
 */
#include "AddHubDialog.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valtext.h>

namespace {

// The colon and the percent sign admit IPv6 addresses, the latter for a zone name behind the
// address.
constexpr const char* kAddressCharacters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-:%";
constexpr const char* kPortCharacters = "0123456789";
// The address field, the port field and the mode button follow the dialog's id.
constexpr int kAddressOffset = 1;
constexpr int kPortOffset = 2;
// A dialogId of 10010 gives the controls 10011 to 10013, so the ids of two dialogs must lie at
// least four apart.
constexpr int kModeOffset = 3;

}  // namespace

// The parent window owns the dialog and its controls, so nothing here deletes them. The handlers
// are bound to this object, which must live as long as the dialog can send events.
AddHubDialog::AddHubDialog(wxWindow* listDialog, const Identity& identity, std::int32_t port)
    : defaultPort(port) {
  dialog = new wxDialog(listDialog, identity.dialogId, wxGetTranslation(identity.title), wxDefaultPosition,
                        wxDefaultSize, wxCAPTION | wxCLOSE_BOX | wxTAB_TRAVERSAL, identity.windowName);
  // Its command events stay here rather than reaching the list dialog's handlers.
  dialog->SetExtraStyle(wxWS_EX_BLOCK_EVENTS);

  auto* top = new wxBoxSizer(wxVERTICAL);
  // The fields are the dialog's own children, so that its validation on OK reaches them.
  auto* box = new wxStaticBoxSizer(new wxStaticBox(dialog, wxID_ANY, wxString()), wxVERTICAL);
  top->Add(box, 0, wxEXPAND | wxALL, 5);
  auto* addressRow = new wxBoxSizer(wxHORIZONTAL);
  box->Add(addressRow, 0, wxEXPAND | wxALL, 2);
  addressRow->Add(new wxStaticText(dialog, wxID_ANY, wxGetTranslation("Hub Address")), 0,
                  wxALIGN_CENTER_VERTICAL | wxALL, 2);
  addressField = new wxTextCtrl(dialog, identity.dialogId + kAddressOffset, wxString());
  addressRow->Add(addressField, 1, wxEXPAND | wxALL, 2);
  auto* portRow = new wxBoxSizer(wxHORIZONTAL);
  box->Add(portRow, 0, wxEXPAND | wxALL, 2);
  portLabel = new wxStaticText(dialog, wxID_ANY,
                               wxGetTranslation("Hub TCP Port (most systems should leave at default)"));
  portRow->Add(portLabel, 0, wxALIGN_CENTER_VERTICAL | wxALL, 2);
  portField = new wxTextCtrl(dialog, identity.dialogId + kPortOffset, wxString());
  portRow->Add(portField, 1, wxALIGN_CENTER_VERTICAL | wxALL, 2);
  // Hidden before SetSizerAndFit, so the first size leaves no room for the port row.
  portLabel->Hide();
  portField->Hide();

  top->Add(new wxStaticLine(dialog, wxID_ANY), 0, wxEXPAND | wxALL, 2);
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  top->Add(buttons, 0, wxEXPAND | wxALL, 2);
  modeButton = new wxButton(dialog, identity.dialogId + kModeOffset, wxGetTranslation("&Advanced"));
  buttons->Add(modeButton, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  // The only stretching item of the row: it pushes OK and Cancel to the right edge.
  buttons->Add(5, 5, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  okButton = new wxButton(dialog, wxID_OK, wxGetTranslation("OK"));
  okButton->SetDefault();
  buttons->Add(okButton, 0, wxALIGN_CENTER_VERTICAL | wxALL, 3);
  buttons->Add(new wxButton(dialog, wxID_CANCEL, wxGetTranslation("Cancel")), 0, wxALIGN_CENTER_VERTICAL | wxALL,
               3);
  // A spacer without height that keeps the dialog at least 350 pixels wide, plus its border.
  top->Add(350, 0, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
  dialog->SetSizerAndFit(top);

  modeButton->Bind(wxEVT_BUTTON, &AddHubDialog::handleAdvancedButtonClick, this);
  addressField->Bind(wxEVT_TEXT, &AddHubDialog::handleAddressTextChange, this);
  dialog->Bind(wxEVT_CHAR_HOOK, &AddHubDialog::handleAddDialogCharHook, this);
  // Must follow the Bind of handleAddressTextChange, since the text event sent by reset is what
  // disables OK for the first time.
  reset();
}

void AddHubDialog::reset() {
  // With the change notification, so that OK is disabled again.
  addressField->SetValue(wxString());
  // No handler follows the port, so it is set without an event. The mode stays as the user left
  // it.
  portField->ChangeValue(wxString::Format("%d", static_cast<int>(defaultPort)));
}

// On Cancel both output arguments are left untouched, and so is the text in the fields.
bool AddHubDialog::ask(wxString& address, std::int32_t& port) {
  dialog->CentreOnParent(wxBOTH);
  dialog->Iconize(false);
  dialog->Raise();
  dialog->SetFocus();
  dialog->Fit();
  wxTextValidator addressValidator(wxFILTER_EMPTY | wxFILTER_INCLUDE_CHAR_LIST);
  addressValidator.SetCharIncludes(kAddressCharacters);
  // SetValidator keeps a clone, so the local validator may go out of scope. They filter keys while
  // typing and are checked again on OK, where wxFILTER_EMPTY refuses an empty address.
  addressField->SetValidator(addressValidator);
  wxTextValidator portValidator(wxFILTER_INCLUDE_CHAR_LIST);
  portValidator.SetCharIncludes(kPortCharacters);
  portField->SetValidator(portValidator);
  addressField->SetFocus();
  if (dialog->ShowModal() != wxID_OK) return false;
  address = addressField->GetValue();
  int typed = 0;
  // An empty field or a number too large to convert falls back to defaultPort. Base 10 is given so
  // that leading zeros do not mean octal: "08022" is 8022.
  port = portField->GetValue().ToInt(&typed, 10) ? typed : defaultPort;
  return true;
}

// The button names the mode that the next click leads to, not the present one. Hiding the row
// keeps its text, and Fit resizes the dialog around what is now shown.
void AddHubDialog::handleAdvancedButtonClick(wxCommandEvent& event) {
  advancedMode = !advancedMode;
  portField->Show(advancedMode);
  portLabel->Show(advancedMode);
  modeButton->SetLabel(wxGetTranslation(advancedMode ? "&Standard" : "&Advanced"));
  dialog->Fit();
  addressField->SetFocus();
  event.Skip();
}

void AddHubDialog::handleAddressTextChange(wxCommandEvent&) {
  okButton->Enable(!addressField->GetValue().empty());
}

// The hook sees keys before the focused field does. Ctrl+A ends here and selects both fields; all
// other keys must be skipped on, or typing, Tab and Escape would stop working.
void AddHubDialog::handleAddDialogCharHook(wxKeyEvent& event) {
  if (event.ControlDown() && event.GetKeyCode() == 'A') {
    addressField->SelectAll();
    portField->SelectAll();
    return;
  }
  event.Skip();
}
