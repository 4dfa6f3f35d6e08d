// The Preferences dialog in-process, driven from inside its modal loop: what it shows, the
// floor of each number, the change test on the clamped texts, what Save writes and posts
// and in which order, and the restore of the defaults with Save or Cancel after it.
#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/filename.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <cstdio>
#include <map>
#include <vector>

#include "core/EventBindings.h"
#include "core/EventBus.h"
#include "gui/dialogs/SettingsDialogController.h"
#include "tests/gui/MainWindowHost.h"
#include "tests/gui/GuiPump.h"
#include "tests/gui/ModalScript.h"

namespace {

// The ids of the events the dialog posts, in the order they arrive; each is kept from the
// engine's handlers (there is none here) and from the window's.
class PostedIds {
 public:
  PostedIds() {
    for (int id : {EVT_AUTOFIND_CHANGED, EVT_AUTOFIND_IPV6_CHANGED, EVT_USE_ALL_HUB_ADDRESSES_CHANGED,
                   EVT_CLIENT_ID_CHANGED, EVT_REFRESH_HUBS, EVT_APP_EXIT_REQUEST}) {
      bindings.bind(id, &PostedIds::record, this);
    }
  }
  std::vector<int> ids;
  bool exitConfirm = true;

 private:
  void record(wxThreadEvent& event) {
    ids.push_back(event.GetId());
    if (event.GetId() == EVT_APP_EXIT_REQUEST) {
      if (auto request = takePayload<EVT_APP_EXIT_REQUEST>(event)) exitConfirm = request->confirm;
    }
  }
  EventBindings bindings;
};

wxTextCtrl& field(wxDialog& dialog, const char* name) { return *ModalScript::find<wxTextCtrl>(dialog, name); }
wxCheckBox& box(wxDialog& dialog, const char* name) { return *ModalScript::find<wxCheckBox>(dialog, name); }

class SettingsDialog : public MainWindowHost {
 protected:
  // Runs the dialog; `edit` works on it, then Save (or Cancel) is clicked.
  void run(const std::function<void(wxDialog&)>& edit, const char* button = "settingsSaveButton") {
    script.in("settingsDialog", [&, button](wxDialog& dialog) {
      edit(dialog);
      ModalScript::click(dialog, button);
    });
    SettingsDialogController dialog(frame(), &app);
    EXPECT_TRUE(script.finished());
    pump();
  }
  // The settings file's lines, in order.
  wxString stored(const wxString& key) { return app.configReadStringValue(key, "<none>"); }
  wxString settingsFile() { return TempDir::read(dir.file("rmxu.ini")); }

  ModalScript script;
};

}  // namespace

TEST_F(SettingsDialog, ShowsTheStoredValuesRaisedToTheirFloorsAndSavesNothingUnchanged) {
  app.configWriteInt("/Transport/KeepAliveTimeout", 10, true);
  app.configWriteString("/General/TLSMinimumVersion", "TLS-1_2");
  app.configWriteBool("/General/AutoFind", false);
  const wxString before = settingsFile();
  PostedIds posted;
  std::map<std::string, wxString> shown;
  run([&](wxDialog& dialog) {
    for (const char* name : {"clientIdTextCtrl", "keepAlivePeriodTextCtrl", "keepAliveTimeoutTextCtrl",
                             "powerCycleOffTimeTextCtrl", "settingsLookupPeriodTextCtrl", "settingsLookupWaitTextCtrl"}) {
      shown[name] = field(dialog, name).GetValue();
    }
    for (const char* name : {"startMinimizedCheckBox", "autofindHubsCheckBox", "useIPv6CheckBox", "useAllHubAddrsCheckBox",
                             "hideUnauthorizedHubsCheckBox", "autoRegisterHubCertCheckBox", "enableIsoV2CheckBox"}) {
      shown[name] = box(dialog, name).GetValue() ? "on" : "off";
    }
    shown["tls"] = ModalScript::find<wxChoice>(dialog, "tls_minversion")->GetStringSelection();
  });
  const std::map<std::string, wxString> expected = {
      {"clientIdTextCtrl", "desk-1"},
      {"keepAlivePeriodTextCtrl", "3"},
      {"keepAliveTimeoutTextCtrl", "15"},  // 10 stored, 15 the floor
      {"powerCycleOffTimeTextCtrl", "3"},
      {"settingsLookupPeriodTextCtrl", "30"},
      {"settingsLookupWaitTextCtrl", "4"},
      {"startMinimizedCheckBox", "off"},
      {"autofindHubsCheckBox", "off"},
      {"useIPv6CheckBox", "on"},
      {"useAllHubAddrsCheckBox", "off"},
      {"hideUnauthorizedHubsCheckBox", "off"},
      {"autoRegisterHubCertCheckBox", "on"},
      {"enableIsoV2CheckBox", "on"},
      {"tls", "TLS 1.2"},
  };
  EXPECT_EQ(shown, expected);
  EXPECT_EQ(settingsFile(), before) << "nothing changed, nothing written: the 10 stays";
  EXPECT_TRUE(posted.ids.empty());
}

TEST_F(SettingsDialog, SaveClampsEachNumberToItsFloorAndTestsTheClampedTextForAChange) {
  struct Case {
    const char* control;
    const char* typed;
    const char* key;
    // What is stored after Save; -1: nothing was written, since the clamped text equals
    // the one shown.
    long saved;
  };
  const Case cases[] = {
      {"keepAliveTimeoutTextCtrl", "0", "/Transport/KeepAliveTimeout", 15},
      {"keepAlivePeriodTextCtrl", "5s", "/Transport/KeepAlivePeriod", 5},
      // "03" where "3" was shown is another text: a change, saved as 3.
      {"powerCycleOffTimeTextCtrl", "03", "/General/PortPowerCycleTime", 3},
      {"settingsLookupWaitTextCtrl", "900", "/General/BonjourLookupTimeout", 900},
      {"keepAlivePeriodTextCtrl", "-7", "/Transport/KeepAlivePeriod", 1},
      // Letters count as 0 and a number below the floor as the floor: the shown 30 and 4.
      {"settingsLookupPeriodTextCtrl", "often", "/General/AutoRefreshLookupPeriod", -1},
      {"settingsLookupWaitTextCtrl", "2", "/General/BonjourLookupTimeout", -1},
  };
  for (const Case& c : cases) {
    app.configReset();
    app.configWriteString("/Settings/ClientId", "desk-1");
    PostedIds posted;
    run([&](wxDialog& dialog) { field(dialog, c.control).SetValue(c.typed); });
    EXPECT_EQ(app.configReadLongValue(c.key, -1), c.saved) << c.control << " [" << c.typed << "]";
    // A change writes every field the dialog writes; the discovery switches never.
    const bool written = c.saved != -1;
    EXPECT_EQ(stored("/General/TLSMinimumVersion"), written ? "TLS-1_3" : "<none>") << c.typed;
    EXPECT_EQ(stored("/General/EnableIsoV2"), written ? "1" : "<none>") << c.typed;
    EXPECT_EQ(stored("/General/AutoRefreshLookupPeriod"), written ? "30" : "<none>") << c.typed;
    EXPECT_EQ(stored("/General/AutoFind"), "<none>") << c.typed;
    EXPECT_TRUE(posted.ids.empty()) << c.typed;
  }
}

TEST_F(SettingsDialog, DiscoverySwitchesArePostedNeverWrittenAndTheClientIdEventsComeLast) {
  app.configWriteBool("/General/UseAllHubAddresses", true);
  PostedIds posted;
  run([](wxDialog& dialog) {
    box(dialog, "useAllHubAddrsCheckBox").SetValue(false);
    box(dialog, "autofindHubsCheckBox").SetValue(false);
    box(dialog, "useIPv6CheckBox").SetValue(false);
    field(dialog, "clientIdTextCtrl").SetValue("desk-2");
  });
  EXPECT_EQ(posted.ids, (std::vector<int>{EVT_AUTOFIND_CHANGED, EVT_AUTOFIND_IPV6_CHANGED,
                                          EVT_USE_ALL_HUB_ADDRESSES_CHANGED, EVT_CLIENT_ID_CHANGED, EVT_REFRESH_HUBS}));
  EXPECT_EQ(stored("/Settings/ClientId"), "desk-2");
  EXPECT_EQ(stored("/General/UseAllHubAddresses"), "1") << "the engine's handler toggles it";
  EXPECT_EQ(stored("/General/AutoFind"), "<none>");
  EXPECT_EQ(stored("/General/BonjourIPv6"), "<none>");
  EXPECT_EQ(stored("/Transport/KeepAliveTimeout"), "20");

  // An emptied client id is a change too.
  PostedIds emptied;
  run([](wxDialog& dialog) { field(dialog, "clientIdTextCtrl").SetValue(""); });
  EXPECT_EQ(emptied.ids, (std::vector<int>{EVT_CLIENT_ID_CHANGED, EVT_REFRESH_HUBS}));
  EXPECT_EQ(stored("/Settings/ClientId"), "");
}

TEST_F(SettingsDialog, AnUnknownTlsVersionShowsAsTls13AndSaveWritesIt) {
  app.configWriteString("/General/TLSMinimumVersion", "tls-1_2");  // case counts
  run([](wxDialog&) {});
  EXPECT_EQ(stored("/General/TLSMinimumVersion"), "TLS-1_3");
  EXPECT_EQ(stored("/General/AutoMinimize"), "0");
}

TEST_F(SettingsDialog, CtrlASelectsTheWholeTextOfEverySixFieldsWhicheverHasTheFocus) {
  const char* const names[] = {"clientIdTextCtrl", "keepAlivePeriodTextCtrl", "keepAliveTimeoutTextCtrl",
                               "powerCycleOffTimeTextCtrl", "settingsLookupPeriodTextCtrl",
                               "settingsLookupWaitTextCtrl"};
  std::map<std::string, wxString> selected;
  std::map<std::string, wxString> texts;
  script.in("settingsDialog", [&](wxDialog& dialog) {
    for (const char* name : names) field(dialog, name).SetSelection(0, 0);
    wxTextCtrl& clientId = field(dialog, "clientIdTextCtrl");
    // A real click puts the caret into the client id field, then the keys as typed.
    wxUIActionSimulator person;
    person.MouseMove(clientId.ClientToScreen(wxPoint(4, clientId.GetClientSize().y / 2)));
    person.MouseClick();
    pumpUntil([&] { return wxWindow::FindFocus() == &clientId; });
    person.Char('A', wxMOD_CONTROL);
    pumpUntil([&] { return !clientId.GetStringSelection().empty(); });
    for (const char* name : names) {
      selected[name] = field(dialog, name).GetStringSelection();
      texts[name] = field(dialog, name).GetValue();
    }
    ModalScript::click(dialog, "settingsCancelButton");
  });
  SettingsDialogController dialog(frame(), &app);
  EXPECT_TRUE(script.finished());
  EXPECT_EQ(texts["clientIdTextCtrl"], "desk-1");
  EXPECT_EQ(selected, texts);
}

TEST_F(SettingsDialog, CancelAndEscapeApplyNothing) {
  const wxString before = settingsFile();
  PostedIds posted;
  run([](wxDialog& dialog) { field(dialog, "clientIdTextCtrl").SetValue("other"); }, "settingsCancelButton");
  script.in("settingsDialog", [](wxDialog& dialog) {
    field(dialog, "clientIdTextCtrl").SetValue("other");
    wxKeyEvent escape(wxEVT_CHAR_HOOK);
    escape.m_keyCode = WXK_ESCAPE;
    dialog.GetEventHandler()->QueueEvent(escape.Clone());
  });
  SettingsDialogController dialog(frame(), &app);
  EXPECT_TRUE(script.finished());
  EXPECT_EQ(settingsFile(), before);
  EXPECT_TRUE(posted.ids.empty());
}

TEST_F(SettingsDialog, RestoreKeepingTheClientIdThenCancelLeavesTheResetAndRunsOn) {
  ASSERT_TRUE(wxFileName::Mkdir(dir.file("rmxucerts")));
  TempDir::write(dir.file("rmxucerts/HUB-1.pem"), "pin");
  TempDir::write(dir.file("rmxucerts/HUB-2.pem"), "pin");
  TempDir::write(dir.file("rmxu_client_cert.pem"), "client");
  app.configWriteBool("/General/AutoMinimize", true);
  app.configWriteBool("/General/AutoFind", false);
  PostedIds posted;
  script.in("settingsDialog", [](wxDialog& dialog) {
    field(dialog, "clientIdTextCtrl").SetValue("edited");
    field(dialog, "keepAliveTimeoutTextCtrl").SetValue("99");
    ModalScript::click(dialog, "settingsDefaultsButton");
  });
  script.in("restoreDefaultsDialog", [](wxDialog& dialog) { ModalScript::click(dialog, wxID_OK); });
  std::map<std::string, wxString> restored;
  script.in("settingsDialog", [&](wxDialog& dialog) {
    restored["client id"] = field(dialog, "clientIdTextCtrl").GetValue();
    restored["timeout"] = field(dialog, "keepAliveTimeoutTextCtrl").GetValue();
    restored["minimized"] = box(dialog, "startMinimizedCheckBox").GetValue() ? "on" : "off";
    restored["autofind"] = box(dialog, "autofindHubsCheckBox").GetValue() ? "on" : "off";
    ModalScript::click(dialog, "settingsCancelButton");
  });
  SettingsDialogController dialog(frame(), &app);
  EXPECT_TRUE(script.finished());
  pump();
  // The stored id is written back, not the edited one; the field keeps what it shows.
  EXPECT_EQ(stored("/Settings/ClientId"), "desk-1");
  EXPECT_EQ(stored("/General/AutoMinimize"), "<none>");
  EXPECT_EQ(restored, (std::map<std::string, wxString>{
                          {"client id", "edited"}, {"timeout", "20"}, {"minimized", "off"}, {"autofind", "on"}}));
  EXPECT_FALSE(wxFileName::FileExists(dir.file("rmxucerts/HUB-1.pem")));
  EXPECT_FALSE(wxFileName::FileExists(dir.file("rmxucerts/HUB-2.pem")));
  EXPECT_TRUE(wxFileName::FileExists(dir.file("rmxu_client_cert.pem")));
  EXPECT_EQ(posted.ids, std::vector<int>{EVT_AUTOFIND_CHANGED}) << "auto-find was off; no exit after Cancel";
}

// A reset the settings refuse (a folder stands where the file was) restores nothing else:
// neither a certificate nor a pin is removed, and the fields show what they showed.
TEST_F(SettingsDialog, ARestoreWhoseResetIsRefusedChangesNothingElse) {
  ASSERT_TRUE(wxFileName::Mkdir(dir.file("rmxucerts")));
  TempDir::write(dir.file("rmxucerts/HUB-1.pem"), "pin");
  TempDir::write(dir.file("rmxu_client_cert.pem"), "client");
  app.configWriteInt("/Transport/KeepAliveTimeout", 99, true);
  const wxString file = dir.file("rmxu.ini");
  ASSERT_EQ(rename(file.fn_str(), (file + ".away").fn_str()), 0);
  ASSERT_TRUE(wxFileName::Mkdir(file));
  PostedIds posted;
  script.in("settingsDialog", [](wxDialog& dialog) { ModalScript::click(dialog, "settingsDefaultsButton"); });
  script.in("restoreDefaultsDialog", [](wxDialog& dialog) {
    box(dialog, "keepUsersCheckBox").SetValue(false);
    ModalScript::click(dialog, wxID_OK);
  });
  std::map<std::string, wxString> shown;
  script.in("settingsDialog", [&](wxDialog& dialog) {
    shown["client id"] = field(dialog, "clientIdTextCtrl").GetValue();
    shown["timeout"] = field(dialog, "keepAliveTimeoutTextCtrl").GetValue();
    ModalScript::click(dialog, "settingsCancelButton");
  });
  { SettingsDialogController dialog(frame(), &app); }
  EXPECT_TRUE(script.finished());
  pump();
  EXPECT_TRUE(log.contains("Cannot delete the settings file " + file));
  EXPECT_EQ(stored("/Settings/ClientId"), "desk-1");
  EXPECT_EQ(shown, (std::map<std::string, wxString>{{"client id", "desk-1"}, {"timeout", "99"}}));
  EXPECT_TRUE(wxFileName::FileExists(dir.file("rmxucerts/HUB-1.pem")));
  EXPECT_TRUE(wxFileName::FileExists(dir.file("rmxu_client_cert.pem")));
  EXPECT_EQ(posted.ids, std::vector<int>{});
  ASSERT_TRUE(wxFileName::Rmdir(file));
  ASSERT_EQ(rename((file + ".away").fn_str(), file.fn_str()), 0);
}

TEST_F(SettingsDialog, RestoreWithoutTheClientIdThenSaveStoresTheFieldsAndAsksToExitUnconfirmed) {
  TempDir::write(dir.file("rmxu_client_cert.pem"), "client");
  PostedIds posted;
  script.in("settingsDialog", [](wxDialog& dialog) { ModalScript::click(dialog, "settingsDefaultsButton"); });
  script.in("restoreDefaultsDialog", [](wxDialog& dialog) {
    box(dialog, "keepUsersCheckBox").SetValue(false);
    ModalScript::click(dialog, wxID_OK);
  });
  wxString fieldAfterRestore = "<unread>";
  script.in("settingsDialog", [&](wxDialog& dialog) {
    fieldAfterRestore = field(dialog, "clientIdTextCtrl").GetValue();
    ModalScript::click(dialog, "settingsSaveButton");
  });
  SettingsDialogController dialog(frame(), &app);
  EXPECT_TRUE(script.finished());
  pump();
  EXPECT_EQ(fieldAfterRestore, "");
  EXPECT_FALSE(wxFileName::FileExists(dir.file("rmxu_client_cert.pem")));
  // The emptied id counts as a change: every field is written, the id empty.
  EXPECT_EQ(stored("/Settings/ClientId"), "");
  EXPECT_EQ(stored("/Transport/KeepAlivePeriod"), "3");
  EXPECT_EQ(posted.ids, (std::vector<int>{EVT_CLIENT_ID_CHANGED, EVT_CLIENT_ID_CHANGED, EVT_REFRESH_HUBS,
                                          EVT_APP_EXIT_REQUEST}));
  EXPECT_FALSE(posted.exitConfirm);
}
