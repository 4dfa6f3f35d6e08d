#pragma once
// "Manage Hub credentials": the pinned hub certificates, one file per hub serial in
// "rmxucerts" beside the settings, listed with their expiry (red when expired or
// unreadable, yellow within "/General/CertExpirationWarningDays" of it), added or replaced
// from a file the user chooses, and removed. The constructor runs the dialog modally; the
// caller destroys the object when it returns. Every add and remove takes effect at once.
//
// Main thread only. All file work goes through the Application's certificate operations,
// so a service's front end works on the service's files.
#include <wx/dialog.h>
#include <wx/object.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "CertificateListEntry.h"

class Application;
class wxCommandEvent;
class wxListCtrl;
class wxListEvent;
class wxStaticText;
class wxTextCtrl;
class wxWindow;

class HubCredentialsDialogController : public wxObject {
 public:
  // Asks the user for a certificate file; the chosen path, or empty when none was chosen.
  using FileChooser = std::function<wxString()>;
  // The framework's file selector in the user's documents directory.
  static wxString chooseCredentialFile();
  // The name, relative to the settings' directory, under which the hub link pins the
  // certificate of a hub with this serial.
  static wxString pinnedName(const wxString& serial);

  HubCredentialsDialogController(wxWindow* parent, Application* application,
                                 FileChooser chooser = chooseCredentialFile);
  ~HubCredentialsDialogController() override;
  HubCredentialsDialogController(const HubCredentialsDialogController&) = delete;
  HubCredentialsDialogController& operator=(const HubCredentialsDialogController&) = delete;

 private:
  // A file the user chose: whether it could be opened, and the PEM blocks of the
  // certificates it holds, none when it is not a regular file of at most 16 KiB holding
  // nothing but certificates that parse.
  struct ChosenFile {
    bool opened = false;
    std::optional<std::string> certificates;
  };
  static ChosenFile readChosenFile(const wxString& path);

  void fillCertificateList();
  void showModal();
  // The row the serial field names: the selected row when its serial matches (ignoring
  // case), else the first that matches; wxNOT_FOUND for none. An empty field matches only
  // a selected row of an empty serial (a hub that sent none).
  long matchingRow() const;
  void setStatus(const wxString& text);
  void handleOkButton(wxCommandEvent& event);
  void handleAddButtonClick(wxCommandEvent& event);
  void handleRemoveButtonClick(wxCommandEvent& event);
  void handleSerialText(wxCommandEvent& event);
  void handleSelectionChange(wxListEvent& event);
  void handleColumnClick(wxListEvent& event);

  Application* application;
  FileChooser chooseFile;
  wxDialog dialog;
  wxListCtrl* hubCertListCtrl = nullptr;
  wxTextCtrl* serialNumberTextCtrl = nullptr;
  wxStaticText* updateStatusStaticText = nullptr;
  CertificateListEntry::Column sortColumn = CertificateListEntry::Column::Serial;
  bool sortAscending = true;
  std::vector<CertificateListEntry> entries;
  std::int64_t warningDays = 0;
};
