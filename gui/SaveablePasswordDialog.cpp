#include "SaveablePasswordDialog.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/gdicmn.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>

namespace {
// The layout's dialog, whose name the loaded dialog bears.
constexpr const char* kPasswordPromptLayout = "saveablePasswordDialog";
constexpr int kPromptWidth = 350;
constexpr int kPromptHeight = 110;
// What a title bar holds beside its text: the icon, the buttons and the margins.
constexpr int kTitleBarControls = 160;
}  // namespace

SaveablePasswordDialog::SaveablePasswordDialog(wxWindow* parent, const wxString& title) {
  wxXmlResource::Get()->LoadDialog(&dialog, parent, kPasswordPromptLayout);
  const int ok = XRCID("okButton");
  const int cancel = XRCID("cancelButton");
  dialog.Bind(wxEVT_BUTTON, &SaveablePasswordDialog::handleOkButton, this, ok);
  dialog.Bind(wxEVT_BUTTON, &SaveablePasswordDialog::handleCancelButton, this, cancel);
  // The title names the device asked for: the prompt is wide enough for the window manager to
  // show it whole, where the display allows.
  const int titleWidth = dialog.GetTextExtent(title).GetWidth() + kTitleBarControls;
  const int width =
      std::min(std::max(kPromptWidth, titleWidth), wxGetClientDisplayRect().GetWidth());
  dialog.SetSize(width, kPromptHeight);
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

void SaveablePasswordDialog::cancelOpen(const wxWindow* parent) {
  for (wxWindow* window : wxTopLevelWindows) {
    auto* prompt = dynamic_cast<wxDialog*>(window);
    if (prompt && prompt->IsModal() && prompt->GetParent() == parent &&
        prompt->GetName() == kPasswordPromptLayout) {
      prompt->EndModal(wxID_CANCEL);
    }
  }
}
