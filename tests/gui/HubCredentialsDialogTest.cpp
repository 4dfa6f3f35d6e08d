// The hub credentials dialog in-process, over certificates made at test time: the rows
// with their expiry and colours, the order by either column, Add, Update of a listed serial
// in another case, the failures of a chosen file, and Remove (also of the pin of a hub that
// sent no serial). The file chooser is answered by the test.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/filename.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <deque>
#include <string>
#include <vector>

#include "gui/dialogs/HubCredentialsDialogController.h"
#include "testbed/hubsim/SimCertificates.h"
#include "tests/gui/MainWindowHost.h"
#include "tests/gui/ModalScript.h"
#include "tests/support/PipeWaitGuard.h"

namespace {

const wxColour kRed(255, 0, 0);
const wxColour kYellow(255, 255, 0);

// A row as "serial|expiration|colour".
std::vector<wxString> credentialRowsOf(wxDialog& dialog) {
  auto* list = ModalScript::find<wxListCtrl>(dialog, "hubCertListCtrl");
  std::vector<wxString> rows;
  for (long row = 0; row < list->GetItemCount(); ++row) {
    const wxColour background = list->GetItemBackgroundColour(row);
    const wxString colour = background == kRed ? "red" : background == kYellow ? "yellow" : "plain";
    const wxString expiration = list->GetItemText(row, 1);
    // Dates differ from run to run; their form does not.
    const bool date = expiration.length() == 19 && expiration[4] == '-' && expiration[13] == ':';
    rows.push_back(list->GetItemText(row, 0) + "|" + (date ? wxString("<date>") : expiration) + "|" + colour);
  }
  return rows;
}

wxString status(wxDialog& dialog) { return ModalScript::find<wxStaticText>(dialog, "updateStatusStaticText")->GetLabel(); }

// "<label>|<enabled>" of Add, then of Remove.
wxString buttons(wxDialog& dialog) {
  auto* add = ModalScript::find<wxButton>(dialog, "addButton");
  auto* remove = ModalScript::find<wxButton>(dialog, "removeButton");
  return add->GetLabel() + "|" + (add->IsEnabled() ? "on" : "off") + "|" + (remove->IsEnabled() ? "on" : "off");
}

void type(wxDialog& dialog, const wxString& serial) {
  ModalScript::find<wxTextCtrl>(dialog, "serialNumberTextCtrl")->SetValue(serial);
}

void selectRow(wxDialog& dialog, long row) {
  ModalScript::find<wxListCtrl>(dialog, "hubCertListCtrl")
      ->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
}

void clickColumn(wxDialog& dialog, int column) {
  auto* list = ModalScript::find<wxListCtrl>(dialog, "hubCertListCtrl");
  auto* event = new wxListEvent(wxEVT_LIST_COL_CLICK, list->GetId());
  event->SetEventObject(list);
  event->m_col = column;
  list->GetEventHandler()->QueueEvent(event);
}

class HubCredentialsDialog : public MainWindowHost {
 protected:
  void SetUp() override {
    MainWindowHost::SetUp();
    const SimCertificates& certificates = SimCertificates::shared();
    ASSERT_TRUE(wxFileName::Mkdir(dir.file("rmxucerts")));
    pin("HUB-B", certificates.selfSigned.certificatePem);  // valid for a year
    pin("hub-a", certificates.expired.certificatePem);
    pin("Zed", "not a certificate");
    pin("", certificates.ca.certificatePem);  // a hub that sent no serial; ten years
    TempDir::write(dir.file("rmxucerts/notes.txt"), "not listed");
  }
  void pin(const wxString& serial, const std::string& text) {
    TempDir::write(dir.file("rmxucerts/" + serial + ".pem"), wxString::FromUTF8(text));
  }
  wxString pinned(const wxString& serial) {
    const wxString path = dir.file("rmxucerts/" + serial + ".pem");
    return wxFileName::FileExists(path) ? TempDir::read(path) : wxString("<none>");
  }
  // Runs the dialog; each chooser call takes the next of `chosen`.
  void run() {
    HubCredentialsDialogController dialog(frame(), &app, [this] {
      if (chosen.empty()) {
        ADD_FAILURE() << "the file chooser was not expected";
        return wxString();
      }
      const wxString next = chosen.front();
      chosen.pop_front();
      return next;
    });
    EXPECT_TRUE(script.finished());
    EXPECT_TRUE(chosen.empty());
  }

  ModalScript script;
  std::deque<wxString> chosen;
};

}  // namespace

TEST_F(HubCredentialsDialog, RowsShowExpiryColoursAndSortByEitherColumnIgnoringCase) {
  app.configWriteInt("/General/CertExpirationWarningDays", 400, true);
  std::vector<std::vector<wxString>> shown;
  std::vector<wxString> states;
  script.in("addHubCredentials", [&](wxDialog& dialog) {
    shown.push_back(credentialRowsOf(dialog));
    states.push_back(status(dialog) + "|" + buttons(dialog));
    clickColumn(dialog, 1);
  });
  script.in("addHubCredentials", [&](wxDialog& dialog) {
    shown.push_back(credentialRowsOf(dialog));
    clickColumn(dialog, 1);
  });
  script.in("addHubCredentials", [&](wxDialog& dialog) {
    shown.push_back(credentialRowsOf(dialog));
    clickColumn(dialog, 0);
  });
  script.in("addHubCredentials", [&](wxDialog& dialog) {
    shown.push_back(credentialRowsOf(dialog));
    ModalScript::click(dialog, wxID_OK);
  });
  run();
  ASSERT_EQ(shown.size(), 4u);
  const std::vector<wxString> bySerial = {"|<date>|plain", "hub-a|<date>|red", "HUB-B|<date>|yellow",
                                          "Zed|Unreadable|red"};
  EXPECT_EQ(shown[0], bySerial);
  // By the date text: the expired one first, the one ten years ahead last but for the
  // unreadable one; then the other way round.
  EXPECT_EQ(shown[1], (std::vector<wxString>{"hub-a|<date>|red", "HUB-B|<date>|yellow", "|<date>|plain",
                                             "Zed|Unreadable|red"}));
  EXPECT_EQ(shown[2], (std::vector<wxString>{"Zed|Unreadable|red", "|<date>|plain", "HUB-B|<date>|yellow",
                                             "hub-a|<date>|red"}));
  EXPECT_EQ(shown[3], bySerial);
  EXPECT_EQ(states[0], "Select or type serial number.|&Add|off|off");
}

TEST_F(HubCredentialsDialog, AddUpdateAndTheFailuresOfAChosenFile) {
  const wxString valid = wxString::FromUTF8(SimCertificates::shared().selfSigned.certificatePem);
  TempDir files;
  TempDir::write(files.file("hub.pem"), valid);
  TempDir::write(files.file("large.pem"), wxString('x', 16385));
  // Comment lines before the block fill the file to exactly 16 KiB.
  TempDir::write(files.file("exact.pem"), wxString('#', 16384 - valid.length() - 1) + "\n" + valid);
  chosen = {files.file("hub.pem"), files.file("missing.pem"), files.file("large.pem"), files.file("hub.pem"),
            files.file("exact.pem")};
  std::vector<wxString> states;
  auto step = [&](const wxString& serial, bool add) {
    script.in("addHubCredentials", [&states, serial, add](wxDialog& dialog) {
      type(dialog, serial);
      states.push_back(buttons(dialog) + "|" + status(dialog));
      if (add) ModalScript::click(dialog, "addButton");
    });
  };
  step("new-hub.PEM", true);  // a new serial: stored in upper case, one ".pem"
  script.in("addHubCredentials", [&](wxDialog& dialog) { states.push_back(status(dialog)); });
  step("other", true);
  script.in("addHubCredentials", [&](wxDialog& dialog) { states.push_back(status(dialog)); });
  step("other", true);
  script.in("addHubCredentials", [&](wxDialog& dialog) { states.push_back(status(dialog)); });
  step("HUB-A", true);  // listed as "hub-a": that file is replaced
  script.in("addHubCredentials", [&](wxDialog& dialog) { states.push_back(status(dialog)); });
  step("big", true);  // exactly 16384 bytes are read, and only the certificate is kept
  script.in("addHubCredentials", [&](wxDialog& dialog) {
    states.push_back(status(dialog));
    states.push_back(wxString::Format("%d rows", ModalScript::find<wxListCtrl>(dialog, "hubCertListCtrl")->GetItemCount()));
    ModalScript::click(dialog, wxID_OK);
  });
  run();
  const std::vector<wxString> expected = {
      "&Add|on|off|Add certificate file.",
      "Cert saved for Hub 'NEW-HUB'.",
      "&Add|on|off|Add certificate file.",
      "Can't open certificate '" + files.file("missing.pem") + "'.",
      "&Add|on|off|Add certificate file.",
      "Can't load certificate '" + files.file("large.pem") + "'.",
      "&Update|on|on|Update/remove certificate file.",
      "Cert saved for Hub 'hub-a'.",
      "&Add|on|off|Add certificate file.",
      "Cert saved for Hub 'BIG'.",
      "6 rows",
  };
  EXPECT_EQ(states, expected);
  EXPECT_EQ(pinned("NEW-HUB"), valid);
  EXPECT_EQ(pinned("hub-a"), valid);
  EXPECT_EQ(pinned("HUB-A"), "<none>");
  EXPECT_EQ(pinned("OTHER"), "<none>");
  EXPECT_EQ(pinned("BIG"), valid);
  // Each failure is an error record too.
  EXPECT_TRUE(log.contains("Can't open certificate '" + files.file("missing.pem") + "'."));
  EXPECT_TRUE(log.contains("Can't load certificate '" + files.file("large.pem") + "'."));
}

// Run as root through sudo, the chooser may name any file of the system, or a named pipe;
// only what parses as certificates is stored, as their PEM blocks, in a pin the user owns.
TEST_F(HubCredentialsDialog, OnlyCertificatesAreStoredAsTheirBlocksNothingElse) {
  const SimCertificates& certificates = SimCertificates::shared();
  const wxString first = wxString::FromUTF8(certificates.caSigned.certificatePem);
  const wxString second = wxString::FromUTF8(certificates.ca.certificatePem);
  TempDir files;
  TempDir::write(files.file("secret"), "root:$6$salt$hash:19000:0:99999:7:::\n");
  TempDir::write(files.file("key-only.pem"), wxString::FromUTF8(certificates.selfSigned.keyPem));
  TempDir::write(files.file("broken.pem"), first + "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n");
  // A chain with its key and comment lines around the blocks.
  TempDir::write(files.file("chain.pem"), "subject=CN = hub\n" + first + wxString::FromUTF8(certificates.caSigned.keyPem) +
                                              "issuer=CN = ca\n" + second + "trailing words\n");
  const std::string pipe = files.file("pipe.pem").ToStdString();
  ASSERT_TRUE(makePipe(pipe));
  chosen = {files.file("secret"), files.file("key-only.pem"), files.file("broken.pem"), files.file("pipe.pem"),
            files.file("chain.pem")};
  std::vector<wxString> states;
  for (int attempt = 0; attempt < 5; ++attempt) {
    script.in("addHubCredentials", [](wxDialog& dialog) {
      type(dialog, "NEW");
      ModalScript::click(dialog, "addButton");
    });
    script.in("addHubCredentials", [&states](wxDialog& dialog) { states.push_back(status(dialog)); });
  }
  script.in("addHubCredentials", [](wxDialog& dialog) { ModalScript::click(dialog, wxID_OK); });
  const PipeWaitGuard guard(pipe);
  run();
  EXPECT_FALSE(guard.hadToFree()) << "the dialog waited on the named pipe";
  const std::vector<wxString> expected = {
      "Can't load certificate '" + files.file("secret") + "'.",
      "Can't load certificate '" + files.file("key-only.pem") + "'.",
      "Can't load certificate '" + files.file("broken.pem") + "'.",
      "Can't load certificate '" + files.file("pipe.pem") + "'.",
      "Cert saved for Hub 'NEW'.",
  };
  EXPECT_EQ(states, expected);
  EXPECT_EQ(pinned("NEW"), first + second);
}

TEST_F(HubCredentialsDialog, RemoveTakesTheSelectedRowsFileThePinWithoutASerialToo) {
  std::vector<wxString> states;
  script.in("addHubCredentials", [&](wxDialog& dialog) {
    ModalScript::click(dialog, "removeButton");  // nothing selected: nothing happens
  });
  script.in("addHubCredentials", [&](wxDialog& dialog) {
    states.push_back(wxString::Format("%d rows", ModalScript::find<wxListCtrl>(dialog, "hubCertListCtrl")->GetItemCount()));
    selectRow(dialog, 0);  // the pin of a hub without a serial
  });
  script.in("addHubCredentials", [&](wxDialog& dialog) {
    states.push_back(buttons(dialog) + "|" + status(dialog));
    ModalScript::click(dialog, "removeButton");
  });
  script.in("addHubCredentials", [&](wxDialog& dialog) {
    selectRow(dialog, 1);  // "HUB-B" now
  });
  script.in("addHubCredentials", [&](wxDialog& dialog) {
    states.push_back(ModalScript::find<wxTextCtrl>(dialog, "serialNumberTextCtrl")->GetValue());
    ModalScript::click(dialog, "removeButton");
  });
  script.in("addHubCredentials", [&](wxDialog& dialog) {
    states.push_back(buttons(dialog) + "|" + status(dialog));
    for (const wxString& row : credentialRowsOf(dialog)) states.push_back(row);
    ModalScript::click(dialog, wxID_OK);
  });
  run();
  const std::vector<wxString> expected = {
      "4 rows",
      "&Update|off|on|Update/remove certificate file.",
      "HUB-B",
      "&Update|off|off|Select or type serial number.",  // an emptied field keeps the label
      "hub-a|<date>|red",
      "Zed|Unreadable|red",
  };
  EXPECT_EQ(states, expected);
  EXPECT_EQ(pinned(""), "<none>");
  EXPECT_EQ(pinned("HUB-B"), "<none>");
  EXPECT_NE(pinned("hub-a"), "<none>");
}
