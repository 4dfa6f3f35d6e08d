/*
 * Fills the dialog loaded from the "aboutDialog" layout and runs it, all inside the constructor.
 * The two line builders take optional texts and touch no window; the constructor reads the
 * environment and passes the results in. Controls are found by their layout names, so the dialog
 * has to be loaded first.
 */
#include "AboutController.h"

#include <wx/hyperlink.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>
#include <wx/xrc/xmlres.h>

#include "core/ProductVersion.h"
#include "core/Resources.h"
#include "core/SystemText.h"

namespace {

constexpr const char* kNotice = "Copyright \xC2\xA9 Remoxa. All rights reserved.";
constexpr const char* kWebAddress = "https://www.remoxa.com";

void setLabel(wxDialog& dialog, const char* name, const wxString& text) {
  // Shown as written: an ampersand in a desktop name is no mnemonic.
  XRCCTRL(dialog, name, wxStaticText)->SetLabelText(text);
}

}  // namespace

wxString AboutController::displayServerLine(const std::optional<wxString>& sessionType,
                                            const std::optional<wxString>& gdkBackend) {
  // With "wayland" and "x11" the line is "X Session: wayland, GDK on x11"; a missing backend drops
  // its part instead of reading Unknown.
  wxString line = wxString::Format("X Session: %s", sessionType.value_or("Unknown"));
  if (gdkBackend) line += wxString::Format(", GDK on %s", *gdkBackend);
  return line;
}

wxString AboutController::desktopLine(const std::optional<wxString>& currentDesktop,
                                      const std::optional<wxString>& sessionDesktop) {
  // Only an absent value falls through: a present but empty current desktop is still chosen.
  return wxString::Format("X Desktop: %s",
                          currentDesktop.value_or(sessionDesktop.value_or("Unknown")));
}

AboutController::AboutController(wxWindow* parent, Application*) {
  wxXmlResource::Get()->LoadDialog(&dialog, parent, "aboutDialog");
  setLabel(dialog, "applicationLabel", wxString::FromUTF8("Remoxa\xC2\xAE Manager"));
  setLabel(dialog, "descriptionLabel",
           wxString::Format("Manager Version %s%s", kProductVersion, ""));
  setLabel(dialog, "descriptionLabel1", displayServerLine(shownEnvironmentText("XDG_SESSION_TYPE"),
                                                         shownEnvironmentText("GDK_BACKEND")));
  setLabel(dialog, "descriptionLabel2", desktopLine(shownEnvironmentText("XDG_CURRENT_DESKTOP"),
                                                    shownEnvironmentText("XDG_SESSION_DESKTOP")));
  setLabel(dialog, "copyrightLabel", wxString::FromUTF8(kNotice));
  auto* website = XRCCTRL(dialog, "websiteLabel", wxHyperlinkCtrl);
  website->SetLabel(kWebAddress);
  website->SetURL(kWebAddress);
  auto* license = XRCCTRL(dialog, "licenseTextBox", wxTextCtrl);
  license->SetValue(GetResource("license.txt"));
  dialog.SetSize(450, 450);
  dialog.Centre(wxBOTH);
  license->ShowPosition(0);
  license->SetInsertionPoint(0);
  // Returns only when the dialog is dismissed, so the controls must be filled before this call.
  dialog.ShowModal();
}
