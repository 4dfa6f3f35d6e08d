/*
 * Runs a modal editor for one stored, comma-separated list of hubs. The constructor fills the list
 * box from the settings, creates the add dialog and then blocks in ShowModal, so the button and
 * key handlers run before it returns. Adding and removing deliver events, and a settings watch
 * around each delivery decides whether the list box follows.
 */
#include "HubListDialogController.h"

#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/tokenzr.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>
#include <cstdlib>

#include "core/Application.h"
#include "core/EventBus.h"
#include "core/Language.h"
#include "core/SettingsRefusalWatch.h"

namespace {

constexpr std::size_t kIdentifierLength = 22;
constexpr std::int32_t kEncryptedPort = 18574;
constexpr std::int32_t kPlainPort = 18575;

HostPortPayload hostPort(const wxString& host, std::int32_t port) {
  HostPortPayload payload;
  payload.host = host;
  payload.port = port;
  return payload;
}

int findIgnoringCase(const wxListBox& list, const wxString& entry) {
  for (unsigned int row = 0; row < list.GetCount(); ++row) {
    if (list.GetString(row).CmpNoCase(entry) == 0) return static_cast<int>(row);
  }
  return wxNOT_FOUND;
}

// The stored list's entries as the list box shows them: every piece between commas, an empty
// one included, but nothing for a trailing comma.
wxArrayString listedPieces(const wxString& stored) {
  wxArrayString pieces = wxStringTokenize(stored, ",", wxTOKEN_RET_EMPTY_ALL);
  // A string ending in a comma yields a final empty token, so there is an element to pop: "a,,b,"
  // splits into "a", "", "b", "" and keeps the first three.
  if (stored.EndsWith(",")) pieces.pop_back();
  return pieces;
}

}  // namespace

bool HubListDialogController::isIdentifierForm(const wxString& entry) {
  return entry.length() == kIdentifierLength && !entry.Contains(":") && !entry.Contains(".");
}

// The handlers read the kind through a stored reference, so the caller's object has to outlive
// this one.
HubListDialogController::HubListDialogController(wxWindow* parent, Application* app, const HubListKind& listKind)
    : kind(listKind), application(app) {
  wxXmlResource::Get()->LoadDialog(&listDialog, parent, kind.layoutName);
  listDialog.Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { listDialog.EndModal(wxID_OK); }, wxID_OK);
  listDialog.Bind(wxEVT_BUTTON, &HubListDialogController::handleAddButtonClick, this, XRCID("addButton"));
  listDialog.Bind(wxEVT_BUTTON, &HubListDialogController::handleDelButtonClick, this, XRCID("delButton"));
  listDialog.Bind(wxEVT_CHAR_HOOK, &HubListDialogController::handleCharHook, this);
  listBox = dynamic_cast<wxListBox*>(listDialog.FindWindow(XRCID("listBox")));
  wxASSERT_MSG(listBox, "listBox");
  listBox->SetFocus();
  const wxString stored = application->configReadStringValue(kind.settingsKey, "");
  for (const wxString& piece : listedPieces(stored)) listBox->Append(piece);
  const bool encryptAll = application->configReadBool("/General/EncryptAll", true);
  // Has to exist before ShowModal, because handleAddButtonClick uses it. It gets port 18574 when
  // the setting is true or missing, else 18575.
  addDialog = std::make_unique<AddHubDialog>(&listDialog, kind.addDialog, encryptAll ? kEncryptedPort : kPlainPort);

  listDialog.SetSize(450, 400);
  listDialog.CentreOnParent(wxBOTH);
  listDialog.Show();
  listDialog.Iconize(false);
  listDialog.Raise();
  listDialog.SetFocus();
  listDialog.ShowModal();
}

HubListDialogController::~HubListDialogController() {
  // The add dialog first: it is a child of the list dialog.
  if (addDialog) delete addDialog->window();
  addDialog.reset();
}

void HubListDialogController::handleAddButtonClick(wxCommandEvent&) {
  wxString address;
  std::int32_t port = 0;
  if (!addDialog->ask(address, port)) {
    if (kind.resetAfterCancel) addDialog->reset();
    return;
  }
  const wxString entry = wxString::Format("%s:%d", address, static_cast<int>(port));
  const bool listed = findIgnoringCase(*listBox, entry) != wxNOT_FOUND;
  // Created before the delivery so that its outcome covers what the handlers do with the settings.
  const SettingsRefusalWatch watch;
  if (!listed || kind.postAddOfListedEntry) deliverEventWithId(kind.addEvent, hostPort(address, port));
  if (!listed && watch.outcome()) listBox->Append(entry);
  addDialog->reset();
}

void HubListDialogController::handleDelButtonClick(wxCommandEvent&) { removeSelectedHubs(); }

void HubListDialogController::handleCharHook(wxKeyEvent& event) {
  if (event.GetKeyCode() == WXK_DELETE || event.GetKeyCode() == WXK_NUMPAD_DELETE) removeSelectedHubs();
  event.Skip();
}

void HubListDialogController::removeSelectedHubs() {
  wxArrayInt rows;
  if (listBox->GetSelections(rows) == 0) {
    postEvent<EVT_DISPLAY_SINGLE_MESSAGE_BOX>(
        MessageBoxEvent(translate("PLEASE_SELECT_BEFORE_DELETE"), MessageBoxEvent::kError));
    return;
  }
  std::sort(rows.begin(), rows.end());
  wxArrayString entries;
  // The texts are copied before anything is deleted, since a deletion shifts the rows below it:
  // with rows 1 and 3 selected, deleting 1 turns 3 into 2.
  for (const int row : rows) entries.Add(listBox->GetString(static_cast<unsigned int>(row)));
  for (const wxString& entry : entries) {
    // A new watch for each entry keeps one refusal from holding back the entries after it.
    const SettingsRefusalWatch watch;
    if (isIdentifierForm(entry)) {
      if (kind.removeIdentifierEvent != 0) {
        StringPayload identifier;
        identifier.string = entry;
        deliverEventWithId(kind.removeIdentifierEvent, identifier);
      }
      dropStoredEntry(entry);
    } else {
      // Split at the last colon: an IPv6 address has colons of its own.
      const int colon = entry.Find(':', true);
      const wxString host = colon == wxNOT_FOUND ? entry : entry.Left(static_cast<std::size_t>(colon));
      const wxString portText = colon == wxNOT_FOUND ? entry : entry.Mid(static_cast<std::size_t>(colon) + 1);
      // The text after the colon in "hub1:18575" gives 18575; strtol gives 0 when the text does
      // not start with a number.
      const long port = std::strtol(portText.utf8_str().data(), nullptr, 10);
      deliverEventWithId(kind.removeEvent, hostPort(host, static_cast<std::int32_t>(port)));
    }
    if (!watch.outcome()) continue;
    // Looked up by text again, because earlier passes may have moved the row.
    const int row = findIgnoringCase(*listBox, entry);
    if (row != wxNOT_FOUND) listBox->Delete(static_cast<unsigned int>(row));
  }
}

void HubListDialogController::dropStoredEntry(const wxString& entry) {
  const wxString stored = application->configReadStringValue(kind.settingsKey, "");
  wxArrayString kept;
  bool dropped = false;
  // The empty token after a trailing comma is kept here, unlike in listedPieces, so "A,B," without
  // "B" is stored as "A,". Repeated entries go together, whatever their case.
  for (const wxString& piece : wxStringTokenize(stored, ",", wxTOKEN_RET_EMPTY_ALL)) {
    if (piece.CmpNoCase(entry) == 0) {
      dropped = true;
    } else {
      kept.Add(piece);
    }
  }
  // Without a match the setting is not written. The '\0' turns off wxJoin's escaping, so the kept
  // pieces go back as they were read.
  if (dropped) application->configWriteString(kind.settingsKey, wxJoin(kept, ',', '\0'));
}
