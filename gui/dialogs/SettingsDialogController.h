#pragma once
// The Preferences dialog: the client id and the settings of hub discovery, hub
// certificates, keep-alive, port power cycling and isochronous transfers, and the reset of
// every setting to its default. The constructor loads the dialog, runs it modally and
// applies the result; the caller destroys the object when it returns.
//
// Main thread only. Every read and write goes through the Application (so the dialog works
// the same as a service's front end); the three discovery switches are never written here:
// their change events are posted, and the engine's handlers toggle the stored values.
#include <wx/dialog.h>
#include <wx/string.h>

#include <array>

class Application;
class wxCommandEvent;
class wxKeyEvent;
class wxWindow;

class SettingsDialogController {
 public:
  static constexpr std::size_t kFlagCount = 7;
  static constexpr std::size_t kNumberCount = 5;

  SettingsDialogController(wxWindow* parent, Application* application);
  SettingsDialogController(const SettingsDialogController&) = delete;
  SettingsDialogController& operator=(const SettingsDialogController&) = delete;

 private:
  void saveSettings();
  void handleRestoreDefaultsButtonPressed(wxCommandEvent& event);
  void handleCharHook(wxKeyEvent& event);
  void handleSaveButton(wxCommandEvent& event);
  void handleCancelButton(wxCommandEvent& event);

  Application* application;
  wxDialog settingsDialog;
  wxDialog restoreDefaultsDialog;
  // What the fields showed when the dialog opened; Save writes only when one differs.
  wxString shownClientId;
  std::array<bool, kFlagCount> shownFlags{};
  std::array<wxString, kNumberCount> shownNumbers;
  wxString shownTlsVersion;
  // Set by a confirmed restore: Save then ends the program.
  bool exitAfterSave = false;
};
