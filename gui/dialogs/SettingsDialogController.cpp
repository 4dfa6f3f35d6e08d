/*
 * Runs the whole life of the dialog inside the constructor: it reads the stored values, fills the
 * fields from them, blocks in ShowModal and, after Save, compares the fields with what they showed
 * at first. Two tables tie controls to keys, so loading and saving walk the same rows in the same
 * order. Settings with a change event are announced rather than written. A confirmed restore
 * resets the store at once, while the dialog is still open, and makes a later Save also request
 * the program's exit.
 */
#include "SettingsDialogController.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/tokenzr.h>
#include <wx/xrc/xmlres.h>

#include "core/Application.h"
#include "core/CertificateFiles.h"
#include "core/EventBus.h"
#include "core/TextHelpers.h"
#include "hub/ClientCertificate.h"

namespace {

constexpr const char* kClientIdKey = "/Settings/ClientId";
constexpr const char* kTlsKey = "/General/TLSMinimumVersion";
constexpr int kClientIdLimit = 63;
// Results of ShowModal. Only kSaved leads to saveSettings; kCancelled and the wxID_CANCEL that
// Escape passes both skip it.
constexpr int kSaved = 1;
constexpr int kCancelled = 0;

// One check box and its stored setting.
struct FlagSetting {
  const char* control;
  const char* key;
  bool defaultValue;
  // The event posted instead of a write; 0 for a setting the dialog writes itself.
  int changeEvent;
};

// In the order the dialog reads them; the written ones are written in this order too, and
// the change events are posted in this order.
constexpr FlagSetting kFlags[SettingsDialogController::kFlagCount] = {
    {"startMinimizedCheckBox", "/General/AutoMinimize", false, 0},
    {"autofindHubsCheckBox", "/General/AutoFind", true, EVT_AUTOFIND_CHANGED},
    {"useIPv6CheckBox", "/General/BonjourIPv6", true, EVT_AUTOFIND_IPV6_CHANGED},
    {"useAllHubAddrsCheckBox", "/General/UseAllHubAddresses", false, EVT_USE_ALL_HUB_ADDRESSES_CHANGED},
    {"hideUnauthorizedHubsCheckBox", "/General/HideUnathorized", false, 0},
    {"autoRegisterHubCertCheckBox", "/General/AutoRegisterHubCert", true, 0},
    {"enableIsoV2CheckBox", "/General/EnableIsoV2", true, 0},
};
// Indexes into kFlags, so the order must match its rows: kAutoFind is 1 and has to stay the row of
// autofindHubsCheckBox.
enum FlagIndex { kStartMinimized, kAutoFind, kIpv6, kUseAllAddresses, kHideUnauthorized, kAutoRegister, kIsoV2 };

// One number field and its setting. The minimum is applied twice, by the reader on loading and by
// saveSettings on the typed text. readAsLong only picks the reader; saving writes each row as an
// int.
struct NumberSetting {
  const char* control;
  const char* key;
  int defaultValue;
  int minimum;
  bool readAsLong;
};

// In the order the dialog reads and writes them.
constexpr NumberSetting kNumbers[SettingsDialogController::kNumberCount] = {
    {"keepAlivePeriodTextCtrl", "/Transport/KeepAlivePeriod", 3, 1, false},
    {"keepAliveTimeoutTextCtrl", "/Transport/KeepAliveTimeout", 20, 15, false},
    {"powerCycleOffTimeTextCtrl", "/General/PortPowerCycleTime", 3, 1, false},
    {"settingsLookupPeriodTextCtrl", "/General/AutoRefreshLookupPeriod", 30, 30, true},
    {"settingsLookupWaitTextCtrl", "/General/BonjourLookupTimeout", 4, 4, true},
};

struct TlsItem {
  const char* label;
  const char* value;
};
// The position in this array is also the selection index of the choice control. The first item is
// both the default and the fallback.
constexpr TlsItem kTlsItems[] = {{"TLS 1.3", "TLS-1_3"}, {"TLS 1.2", "TLS-1_2"}};

// A control the layout must supply; a missing one is a programming error.
template <class Control>
Control* control(wxWindow& dialog, const char* name) {
  // The cast gives null for a missing control and for one of another class alike, so the assertion
  // covers both.
  auto* found = dynamic_cast<Control*>(dialog.FindWindow(XRCID(name)));
  wxASSERT_MSG(found, name);
  return found;
}

// The event carries an id and no value. Since the receiver toggles what is stored, post it only
// for a real change: one event too many would flip the setting back.
void postChangeEvent(int eventId) {
  eventbus::queue(new wxThreadEvent(wxEVT_THREAD, eventId));
}

}  // namespace

SettingsDialogController::SettingsDialogController(wxWindow* parent, Application* app)
    : application(app) {
  // Both dialogs are members constructed empty; LoadDialog creates the actual windows in them, so
  // no control can be looked up before this.
  wxXmlResource::Get()->LoadDialog(&settingsDialog, parent, "settingsDialog");
  wxXmlResource::Get()->LoadDialog(&restoreDefaultsDialog, parent, "restoreDefaultsDialog");
  restoreDefaultsDialog.SetTitle("Remoxa Manager");

  shownClientId = application->configReadStringValue(kClientIdKey, "");
  for (std::size_t i = 0; i < kFlagCount; ++i) {
    shownFlags[i] = application->configReadBool(kFlags[i].key, kFlags[i].defaultValue);
  }
  for (std::size_t i = 0; i < kNumberCount; ++i) {
    const NumberSetting& number = kNumbers[i];
    const long value = number.readAsLong
                           ? application->configReadLongMin(number.key, number.defaultValue, number.minimum)
                           : application->configReadIntMin(number.key, number.defaultValue, number.minimum);
    // Kept as text because saveSettings compares text: "020" typed over "20" counts as a change.
    shownNumbers[i] = wxString::Format("%ld", value);
  }

  auto* clientId = control<wxTextCtrl>(settingsDialog, "clientIdTextCtrl");
  clientId->SetValue(shownClientId);
  clientId->SetMaxLength(kClientIdLimit);
  clientId->SetInsertionPointEnd();
  clientId->SelectAll();
  for (std::size_t i = 0; i < kFlagCount; ++i) {
    control<wxCheckBox>(settingsDialog, kFlags[i].control)->SetValue(shownFlags[i]);
  }
  for (std::size_t i = 0; i < kNumberCount; ++i) {
    control<wxTextCtrl>(settingsDialog, kNumbers[i].control)->SetValue(shownNumbers[i]);
  }

  settingsDialog.Bind(wxEVT_BUTTON, &SettingsDialogController::handleSaveButton, this,
                      XRCID("settingsSaveButton"));
  settingsDialog.Bind(wxEVT_BUTTON, &SettingsDialogController::handleCancelButton, this,
                      XRCID("settingsCancelButton"));
  settingsDialog.Bind(wxEVT_BUTTON, &SettingsDialogController::handleRestoreDefaultsButtonPressed, this,
                      XRCID("settingsDefaultsButton"));
  // The hook sees a key before the focused control does, which lets Escape and Ctrl+A work from
  // inside a text field.
  settingsDialog.Bind(wxEVT_CHAR_HOOK, &SettingsDialogController::handleCharHook, this);

  auto* tls = control<wxChoice>(settingsDialog, "tls_minversion");
  for (const TlsItem& item : kTlsItems) tls->Append(item.label);
  shownTlsVersion = application->configReadStringValue(kTlsKey, kTlsItems[0].value);
  // A stored text that matches neither item selects TLS 1.3. shownTlsVersion still holds that
  // text, so the next Save sees a difference and replaces it.
  tls->SetSelection(shownTlsVersion == kTlsItems[1].value ? 1 : 0);

  auto* tlsLabel = control<wxStaticText>(settingsDialog, "tls_minname");
  // Both items must exist before they are indexed. The index is spelled as a size_t because a
  // plain 0 would also match the overloads that take a pointer.
  if (wxSizer* row = tlsLabel->GetContainingSizer(); row && row->GetItemCount() >= 2) {
    row->GetItem(std::size_t{0})->SetMinSize(wxSize(wxDefaultCoord, 43));
    wxSizerItem* choice = row->GetItem(std::size_t{1});
    choice->SetFlag(choice->GetFlag() & ~wxTOP);
  }

  // The row changes above alter the size, so the layout and the fit come first and the centring
  // uses the final size.
  settingsDialog.Layout();
  settingsDialog.Fit();
  settingsDialog.Centre(wxBOTH);
  // The handlers run inside this call. Afterwards the dialog is hidden but not destroyed, so
  // saveSettings can still read its controls.
  if (settingsDialog.ShowModal() != kSaved) return;
  saveSettings();
  // Comes after saveSettings, so the values are stored before the exit is requested. It is posted
  // even when saveSettings found nothing to write.
  if (exitAfterSave) {
    AppExitRequestPayload request;
    request.confirm = false;
    postEvent<EVT_APP_EXIT_REQUEST>(request);
  }
}

// Collects every field first, then posts the change events, then writes. Without a difference
// nothing is written; a single difference rewrites all settings that have no change event.
void SettingsDialogController::saveSettings() {
  const wxString clientId = control<wxTextCtrl>(settingsDialog, "clientIdTextCtrl")->GetValue();
  std::array<bool, kFlagCount> flags{};
  for (std::size_t i = 0; i < kFlagCount; ++i) {
    flags[i] = control<wxCheckBox>(settingsDialog, kFlags[i].control)->GetValue();
  }
  std::array<wxString, kNumberCount> numbers;
  for (std::size_t i = 0; i < kNumberCount; ++i) {
    // A number below its floor is raised before the comparison: with a shown timeout of "15",
    // typing "5" gives "15" again and counts as no change.
    numbers[i] = control<wxTextCtrl>(settingsDialog, kNumbers[i].control)->GetValue();
    // No upper limit: only the floor the readers apply as well.
    if (toInt(numbers[i]) < kNumbers[i].minimum) numbers[i] = wxString::Format("%d", kNumbers[i].minimum);
  }
  const int selected = control<wxChoice>(settingsDialog, "tls_minversion")->GetSelection();
  // Without a selection the index is -1, which maps to the first item.
  const wxString tlsVersion = kTlsItems[selected == 1 ? 1 : 0].value;

  // A switch announced here also counts as a change below, so flipping just one of them still
  // rewrites the other settings.
  for (std::size_t i = 0; i < kFlagCount; ++i) {
    if (kFlags[i].changeEvent != 0 && flags[i] != shownFlags[i]) postChangeEvent(kFlags[i].changeEvent);
  }
  const bool clientIdChanged = clientId != shownClientId;
  const bool changed =
      clientIdChanged || flags != shownFlags || numbers != shownNumbers || tlsVersion != shownTlsVersion;
  if (!changed) return;
  application->configWriteString(kClientIdKey, clientId);
  for (std::size_t i = 0; i < kFlagCount; ++i) {
    if (kFlags[i].changeEvent == 0) application->configWriteBool(kFlags[i].key, flags[i]);
  }
  for (std::size_t i = 0; i < kNumberCount; ++i) {
    application->configWriteInt(kNumbers[i].key, toInt(numbers[i]), true);
  }
  application->configWriteString(kTlsKey, tlsVersion);
  // Posted after the writes, so a handler that reads the store finds the new id.
  if (clientIdChanged) {
    postEvent<EVT_CLIENT_ID_CHANGED>(EmptyPayload());
    postEvent<EVT_REFRESH_HUBS>(EmptyPayload());
  }
}

// Works on the store immediately: cancelling the settings dialog afterwards does not bring the old
// values back, it only leaves out the save and the exit request.
void SettingsDialogController::handleRestoreDefaultsButtonPressed(wxCommandEvent&) {
  restoreDefaultsDialog.Centre(wxBOTH);
  restoreDefaultsDialog.Show();
  restoreDefaultsDialog.Iconize(false);
  restoreDefaultsDialog.Raise();
  restoreDefaultsDialog.SetFocus();
  if (restoreDefaultsDialog.ShowModal() != wxID_OK) return;

  // This box decides about the client id and the client certificate together. The id has to be
  // read before configReset so that it can be written back afterwards.
  const bool keepClientId = control<wxCheckBox>(restoreDefaultsDialog, "keepUsersCheckBox")->GetValue();
  // The stored id counts, not what the field shows now.
  const wxString storedClientId = application->configReadStringValue(kClientIdKey, "");
  // The store recorded why; the certificates and the dialog then stay with the settings.
  if (!application->configReset()) return;
  if (keepClientId) {
    application->configWriteString(kClientIdKey, storedClientId);
  } else {
    application->certRemove(kClientCertificateFileName);
    control<wxTextCtrl>(settingsDialog, "clientIdTextCtrl")->SetValue(wxString());
    postEvent<EVT_CLIENT_ID_CHANGED>(EmptyPayload());
  }
  // The names come separated by newlines. wxTOKEN_STRTOK drops empty tokens, so an empty list
  // gives no pass and a trailing newline never yields the bare directory as a path.
  const wxString pins = application->certList(CertificateFiles::kPinDirectory);
  for (const wxString& name : wxStringTokenize(pins, "\n", wxTOKEN_STRTOK)) {
    const wxString path = wxString(CertificateFiles::kPinDirectory) + "/" + name;
    // A failed removal is only logged; the remaining pins are still tried.
    if (!application->certRemove(path)) {
      wxLogger(wxLOG_Info, __FILE__, __LINE__, __func__, wxLOG_COMPONENT).Log("Can't delete cert file: %s", path);
    }
  }

  // Returns what the box showed before, so the caller can tell whether it moved. SetValue itself
  // raises no check box event.
  auto setFlag = [this](FlagIndex index, bool value) {
    auto* box = control<wxCheckBox>(settingsDialog, kFlags[index].control);
    const bool before = box->GetValue();
    box->SetValue(value);
    return before;
  };
  setFlag(kStartMinimized, false);
  setFlag(kHideUnauthorized, false);
  if (!setFlag(kAutoFind, true)) postChangeEvent(EVT_AUTOFIND_CHANGED);
  if (setFlag(kUseAllAddresses, false)) postChangeEvent(EVT_USE_ALL_HUB_ADDRESSES_CHANGED);
  setFlag(kAutoRegister, true);
  setFlag(kIsoV2, true);
  // The restored numbers are the readers' defaults.
  for (const NumberSetting& number : kNumbers) {
    control<wxTextCtrl>(settingsDialog, number.control)->SetValue(wxString::Format("%d", number.defaultValue));
  }
  // Reached only after a confirmed and successful reset; the early returns above leave the flag as
  // it was.
  exitAfterSave = true;
}

void SettingsDialogController::handleCharHook(wxKeyEvent& event) {
  if (event.GetKeyCode() == WXK_ESCAPE) {
    settingsDialog.EndModal(wxID_CANCEL);
    event.Skip();
    return;
  }
  // Selects the text of all six fields, not just the focused one. Returning without Skip consumes
  // the key, so the focused control does not handle it too.
  if (event.ControlDown() && event.GetKeyCode() == 'A') {
    for (const char* name : {"clientIdTextCtrl", "keepAlivePeriodTextCtrl", "keepAliveTimeoutTextCtrl",
                             "powerCycleOffTimeTextCtrl", "settingsLookupPeriodTextCtrl",
                             "settingsLookupWaitTextCtrl"}) {
      control<wxTextCtrl>(settingsDialog, name)->SelectAll();
    }
    return;
  }
  event.Skip();
}

// Only ends the modal loop; the constructor saves once ShowModal has returned.
void SettingsDialogController::handleSaveButton(wxCommandEvent&) { settingsDialog.EndModal(kSaved); }

void SettingsDialogController::handleCancelButton(wxCommandEvent&) { settingsDialog.EndModal(kCancelled); }
