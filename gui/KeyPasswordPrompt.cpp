/*
 * Shows the entry dialog and blocks until it ends; an empty result does not tell Cancel from an
 * empty password.
 */
#include "KeyPasswordPrompt.h"

#include <wx/textdlg.h>

#include "engine/ProductInfo.h"

wxString askKeyPassword(const wxString& prompt) {
  wxPasswordEntryDialog dialog(nullptr, prompt, kProductName, wxString(),
                               wxOK | wxCANCEL | wxCENTRE);
  return dialog.ShowModal() == wxID_OK ? dialog.GetValue() : wxString();
}
