#include "SaveablePasswordDialog.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

SaveablePasswordDialog::SaveablePasswordDialog(wxWindow* parent, const wxString& title) {
  wxXmlResource::Get()->LoadDialog(&dialog, parent, "saveablePasswordDialog");
  const int ok = XRCID("okButton");
  const int cancel = XRCID("cancelButton");
  dialog.Bind(wxEVT_BUTTON, &SaveablePasswordDialog::handleOkButton, this, ok);
  dialog.Bind(wxEVT_BUTTON, &SaveablePasswordDialog::handleCancelButton, this, cancel);
  dialog.SetSize(350, 110);
  dialog.Centre(wxBOTH);
  dialog.SetTitle(title);
  if (dialog.ShowModal() == wxID_OK) {
    password = XRCCTRL(dialog, "passwordTextCtrl", wxTextCtrl)->GetValue();
    save = XRCCTRL(dialog, "saveCheckBox", wxCheckBox)->GetValue();
  }
  dialog.Unbind(wxEVT_BUTTON, &SaveablePasswordDialog::handleOkButton, this, ok);
  dialog.Unbind(wxEVT_BUTTON, &SaveablePasswordDialog::handleCancelButton, this, cancel);
}

SaveablePasswordDialog::~SaveablePasswordDialog() {
  // The typed text leaves no copy in the field.
  if (auto* field = XRCCTRL(dialog, "passwordTextCtrl", wxTextCtrl)) field->Clear();
}

void SaveablePasswordDialog::handleOkButton(wxCommandEvent&) { dialog.EndModal(wxID_OK); }

void SaveablePasswordDialog::handleCancelButton(wxCommandEvent&) { dialog.EndModal(wxID_CANCEL); }
