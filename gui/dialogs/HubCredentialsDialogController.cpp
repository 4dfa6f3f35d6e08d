/*
 * Lists the pinned hub certificates with their expiry and lets the user add, replace or remove
 * them through the application's certificate calls. The whole session runs inside the constructor,
 * which returns when the dialog closes. The serial field is the hub of the control flow: selecting
 * a row writes its serial there, and the field's text event sets the buttons and the status line.
 * Adding and sorting rebuild the list from the stored files, while removing takes out a single
 * row.
 */
#include "HubCredentialsDialogController.h"

#include <fcntl.h>
#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/listctrl.h>
#include <wx/log.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/tokenzr.h>
#include <wx/xrc/xmlres.h>

#include "core/Application.h"
#include "core/CertificateFiles.h"
#include "core/CertificatePemBlocks.h"
#include "core/RegularFileTail.h"
#include "core/SystemPlaces.h"
#include "core/UniqueDescriptor.h"
#include "core/Utf8Text.h"
#include "hub/HubCertificatePins.h"

namespace {

constexpr const char* kPinSuffix = ".pem";
// Taken from CertificateFiles, so the limit for reading a chosen file moves with the one declared
// there.
constexpr std::size_t kLargestCertificate = CertificateFiles::kLargestCertificate;

// The text is an argument of a fixed "%s", so a percent sign in a file name is not read as a
// format. The function name is fixed because handleAddButtonClick is the only caller, and __func__
// would name this helper.
void logError(const wxString& text) {
  wxLogger(wxLOG_Error, __FILE__, __LINE__, "handleAddButtonClick", wxLOG_COMPONENT).Log("%s", text);
}

}  // namespace

wxString HubCredentialsDialogController::chooseCredentialFile() {
  // A home whose name cannot be read leaves the chooser where it begins by itself.
  wxString unreadable;
  return wxFileSelector("Choose a credential file",
                        documentsFolder(unreadable).value_or(wxString()), wxString(), "*.pem;*.crt",
                        "Certificate files (*.pem;*.crt)|*.pem;*.crt|All files (*.*)|*.*",
                        wxFD_OPEN, nullptr);
}

// There are three outcomes, which handleAddButtonClick tells apart: not opened, opened without
// usable certificates, and opened with them.
HubCredentialsDialogController::ChosenFile HubCredentialsDialogController::readChosenFile(
    const wxString& path) {
  // The program may run as root through sudo and the chooser may name anything: a named
  // pipe, a device or a secret of the system. Opening waits for nothing, only a regular
  // file of a certificate's size is read, and only the certificates in it are kept.
  ChosenFile chosen;
  // O_NONBLOCK keeps a named pipe without a writer from blocking the window, O_NOCTTY keeps a
  // terminal from becoming the controlling one, and O_CLOEXEC keeps the descriptor from child
  // processes.
  const UniqueDescriptor file(::open(path.fn_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  chosen.opened = file.get() >= 0;
  if (!chosen.opened) return chosen;
  const RegularFileTail read = readTailOf(file.get(), kLargestCertificate);
  // A read that was cut is refused as a whole, so no part of an oversized file is kept.
  if (read.read() && !read.cut) {
    chosen.certificates = certificatePemBlocks(read.bytes.data(), read.bytes.size());
  }
  return chosen;
}

wxString HubCredentialsDialogController::pinnedName(const wxString& serial) {
  // The settings file named relative to its own directory gives names relative to it.
  return HubCertificatePins("rmxu.ini").pinPath(serial);
}

HubCredentialsDialogController::HubCredentialsDialogController(wxWindow* parent, Application* app,
                                                               FileChooser chooser)
    : application(app), chooseFile(std::move(chooser)) {
  // Read before fillCertificateList, which judges every entry by it.
  warningDays = application->configReadIntMin("/General/CertExpirationWarningDays", 90, 0);
  wxXmlResource::Get()->LoadDialog(&dialog, parent, "addHubCredentials");
  hubCertListCtrl = XRCCTRL(dialog, "hubCertListCtrl", wxListCtrl);
  serialNumberTextCtrl = XRCCTRL(dialog, "serialNumberTextCtrl", wxTextCtrl);
  updateStatusStaticText = XRCCTRL(dialog, "updateStatusStaticText", wxStaticText);
  dialog.Bind(wxEVT_BUTTON, &HubCredentialsDialogController::handleOkButton, this, wxID_OK);
  dialog.Bind(wxEVT_BUTTON, &HubCredentialsDialogController::handleAddButtonClick, this, XRCID("addButton"));
  dialog.Bind(wxEVT_BUTTON, &HubCredentialsDialogController::handleRemoveButtonClick, this, XRCID("removeButton"));
  dialog.Bind(wxEVT_TEXT, &HubCredentialsDialogController::handleSerialText, this, XRCID("serialNumberTextCtrl"));
  const int listId = XRCID("hubCertListCtrl");
  dialog.Bind(wxEVT_LIST_ITEM_SELECTED, &HubCredentialsDialogController::handleSelectionChange, this, listId);
  dialog.Bind(wxEVT_LIST_ITEM_DESELECTED, &HubCredentialsDialogController::handleSelectionChange, this, listId);
  dialog.Bind(wxEVT_LIST_COL_CLICK, &HubCredentialsDialogController::handleColumnClick, this, listId);
  hubCertListCtrl->ClearAll();
  hubCertListCtrl->InsertColumn(0, wxGetTranslation("Serial"), wxLIST_FORMAT_LEFT, 150);
  hubCertListCtrl->InsertColumn(1, wxGetTranslation("Expiration"), wxLIST_FORMAT_LEFT, 200);
  // Comes after the binds: clearing the serial field sends the text event through which
  // handleSerialText gives the buttons and the status their first state.
  fillCertificateList();
  showModal();
}

HubCredentialsDialogController::~HubCredentialsDialogController() = default;

// SetValue sends a text event, so handleSerialText runs at once and overwrites the status line. A
// caller with a message of its own must set it after this call.
void HubCredentialsDialogController::fillCertificateList() {
  serialNumberTextCtrl->SetValue(wxString());
  hubCertListCtrl->DeleteAllItems();
  entries.clear();
  // Read once, so that all rows are judged against the same moment.
  const double now = CertificateListEntry::expiryClockNow();
  const wxString names = application->certList(CertificateFiles::kPinDirectory);
  // wxTOKEN_STRTOK drops empty names, such as one after a final line break.
  for (const wxString& name : wxStringTokenize(names, "\n", wxTOKEN_STRTOK)) {
    if (!name.EndsWith(kPinSuffix)) continue;
    const wxString pem =
        application->certGet(wxString(CertificateFiles::kPinDirectory) + "/" + name);
    // The 4 is the length of kPinSuffix, which the name is known to end in: "AB12.pem" has 8
    // characters and leaves "AB12". The two must change together.
    entries.push_back(CertificateListEntry::make(name.Left(name.length() - 4), pem, warningDays, now));
  }
  CertificateListEntry::sort(entries, sortColumn, sortAscending);
  // Rows follow the sorted entries here, but handleRemoveButtonClick later deletes a row without
  // touching entries. The other methods therefore read serials from the control.
  long row = 0;
  for (const CertificateListEntry& entry : entries) {
    hubCertListCtrl->InsertItem(row, entry.serial);
    hubCertListCtrl->SetItem(row, 1, entry.expiration);
    switch (entry.standing()) {
      case CertificateListEntry::Standing::Expired:
        hubCertListCtrl->SetItemBackgroundColour(row, wxColour(255, 0, 0));
        break;
      case CertificateListEntry::Standing::ExpiresSoon:
        hubCertListCtrl->SetItemBackgroundColour(row, wxColour(255, 255, 0));
        break;
      case CertificateListEntry::Standing::Valid:
        break;
    }
    ++row;
  }
}

// The selected row is tried first: when two file names differ only in case, both match the typed
// text, and the one the user picked must win. An empty text matches only a selected row with an
// empty serial, never one found by the search.
long HubCredentialsDialogController::matchingRow() const {
  const wxString typed = serialNumberTextCtrl->GetValue();
  const long selected = hubCertListCtrl->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  if (selected != wxNOT_FOUND && hubCertListCtrl->GetItemText(selected).CmpNoCase(typed) == 0) return selected;
  if (typed.empty()) return wxNOT_FOUND;
  for (long row = 0; row < hubCertListCtrl->GetItemCount(); ++row) {
    if (hubCertListCtrl->GetItemText(row).CmpNoCase(typed) == 0) return row;
  }
  return wxNOT_FOUND;
}

void HubCredentialsDialogController::setStatus(const wxString& text) {
  updateStatusStaticText->SetLabel(text);
  // The new text may need another size than the old one, so the dialog is laid out again.
  dialog.Layout();
}

// Runs on every change of the field, typed or set by code. A match offers update and removal,
// other text offers an add, and an empty field leaves both buttons disabled.
void HubCredentialsDialogController::handleSerialText(wxCommandEvent&) {
  auto* addButton = XRCCTRL(dialog, "addButton", wxButton);
  auto* removeButton = XRCCTRL(dialog, "removeButton", wxButton);
  const long row = matchingRow();
  if (row != wxNOT_FOUND) {
    // A row of an empty serial can go, but nothing can be stored under an empty serial.
    addButton->Enable(!hubCertListCtrl->GetItemText(row).empty());
    addButton->SetLabel("&Update");
    removeButton->Enable();
    setStatus("Update/remove certificate file.");
  } else if (!serialNumberTextCtrl->GetValue().empty()) {
    addButton->Enable();
    addButton->SetLabel("&Add");
    removeButton->Disable();
    setStatus("Add certificate file.");
  } else {
    addButton->Disable();
    removeButton->Disable();
    setStatus("Select or type serial number.");
  }
}

// Writing the field is enough, as its text event brings the buttons and status up to date. Losing
// the selection empties the field.
void HubCredentialsDialogController::handleSelectionChange(wxListEvent&) {
  const long selected = hubCertListCtrl->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  serialNumberTextCtrl->SetValue(selected == wxNOT_FOUND ? wxString() : hubCertListCtrl->GetItemText(selected));
}

void HubCredentialsDialogController::handleColumnClick(wxListEvent& event) {
  const auto column = static_cast<CertificateListEntry::Column>(event.GetColumn() == 1 ? 1 : 0);
  // Compared with the old sortColumn, so it must precede the assignment below. A second click on
  // the same column flips the order; a click on the other one starts ascending.
  sortAscending = column != sortColumn || !sortAscending;
  sortColumn = column;
  // Reads the files again and drops the selection and the typed serial.
  fillCertificateList();
}

void HubCredentialsDialogController::handleAddButtonClick(wxCommandEvent&) {
  // A listed serial, in any case, keeps its own file; a new one is stored in upper case
  // under the name the hub link pins it by.
  const long row = matchingRow();
  wxString serial = serialNumberTextCtrl->GetValue().Upper();
  // Upper has already run, so the suffix is found in any case: "ab12.pem" becomes "AB12.PEM" and
  // then "AB12".
  if (serial.EndsWith(".PEM")) serial.RemoveLast(4);
  if (row != wxNOT_FOUND) serial = hubCertListCtrl->GetItemText(row);
  // Reached with an empty serial when only ".pem" was typed or the matching row has no serial.
  if (serial.empty()) return;
  const wxString name = row != wxNOT_FOUND
                            ? wxString(CertificateFiles::kPinDirectory) + "/" + serial + kPinSuffix
                            : pinnedName(serial);

  const wxString chosen = chooseFile();
  // An empty path means that the chooser was cancelled; the list and the status stay as they are.
  if (chosen.empty()) return;
  wxString status;
  const ChosenFile file = readChosenFile(chosen);
  // A file without certificates and one whose text does not convert both end as an empty optional,
  // and so share one message below.
  const std::optional<wxString> certificates =
      file.certificates ? textFromUtf8(*file.certificates) : std::nullopt;
  if (!file.opened) {
    status = wxString::Format("Can't open certificate '%s'.", chosen);
  } else if (!certificates) {
    // The order of the tests matters: certAdd runs only when the file was opened and its text is
    // at hand.
    status = wxString::Format("Can't load certificate '%s'.", chosen);
  } else if (!application->certAdd(name, *certificates)) {
    status = wxString::Format("Can't store certificate '%s'.", name);
  }
  if (status.empty()) {
    // Must come before setStatus, because rebuilding the list replaces the status through
    // handleSerialText.
    fillCertificateList();
    status = wxString::Format("Cert saved for Hub '%s'.", serial);
  } else {
    logError(status);
  }
  setStatus(status);
}

void HubCredentialsDialogController::handleRemoveButtonClick(wxCommandEvent&) {
  const long selected = hubCertListCtrl->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  if (selected == wxNOT_FOUND) return;
  const wxString name = wxString(CertificateFiles::kPinDirectory) + "/" +
                        hubCertListCtrl->GetItemText(selected) + kPinSuffix;
  // The row goes only once the file is removed; on failure the list still shows it and the error
  // goes to the log.
  if (!application->certRemove(name)) {
    wxLogger(wxLOG_Error, __FILE__, __LINE__, __func__, wxLOG_COMPONENT).Log("Can't remove %s", name);
    return;
  }
  hubCertListCtrl->DeleteItem(selected);
  // Follows DeleteItem, so that handleSerialText looks for a match among the remaining rows.
  serialNumberTextCtrl->SetValue(wxString());
}

// Ends the modal loop in showModal, after which the constructor returns.
void HubCredentialsDialogController::handleOkButton(wxCommandEvent&) { dialog.EndModal(wxID_OK); }

// Blocks until the dialog is closed, so everything the handlers use must be set up before. The
// width of 400 holds the two list columns of 150 and 200.
void HubCredentialsDialogController::showModal() {
  dialog.SetSize(400, 350);
  dialog.Centre(wxBOTH);
  dialog.Show();
  dialog.Iconize(false);
  dialog.Raise();
  dialog.SetFocus();
  dialog.ShowModal();
}
