#pragma once
// The About box: the product name and version, the display server and desktop the program
// runs under, the maker's notice and web address and the licence text. Runs modally over
// `parent` from the constructor; the dialog goes with the object. Main thread.
#include <wx/dialog.h>
#include <wx/object.h>
#include <wx/string.h>

#include <optional>

class Application;

class AboutController : public wxObject {
 public:
  AboutController(wxWindow* parent, Application* application);

  // "X Session: <type or Unknown>", then ", GDK on <backend>" when a backend is set.
  static wxString displayServerLine(const std::optional<wxString>& sessionType,
                                    const std::optional<wxString>& gdkBackend);
  // "X Desktop: <current desktop, else session desktop, else Unknown>".
  static wxString desktopLine(const std::optional<wxString>& currentDesktop,
                              const std::optional<wxString>& sessionDesktop);

 private:
  wxDialog dialog;
};
