#pragma once
#include <wx/string.h>

#include <utility>

// What became of a settings write: stored, or refused with the reason, a sentence for a
// person and the log ("Cannot store the setting /General/Note: ..."). Tests true when stored.
class SettingsWrite {
 public:
  static SettingsWrite stored() { return SettingsWrite(wxString()); }
  // A refusal always says why.
  static SettingsWrite refused(wxString reason) {
    return SettingsWrite(reason.empty() ? wxString("The setting was not stored")
                                        : std::move(reason));
  }

  explicit operator bool() const { return why.empty(); }
  // Empty when stored.
  const wxString& reason() const { return why; }

 private:
  explicit SettingsWrite(wxString reason) : why(std::move(reason)) {}

  wxString why;
};
