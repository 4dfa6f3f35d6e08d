// The known-hubs and hidden-hubs dialogs in-process, over the real known-hubs lookup and
// hidden-hub list on a settings file of the test's own: adds and removes reach the stored
// lists through the engine's handlers, the list box follows the dialog's own changes, and
// an entry in identifier form removed in either dialog is gone at the next opening.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/listbox.h>
#include <wx/textctrl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/EventBindings.h"
#include "core/EventBus.h"
#include "discovery/HiddenHubService.h"
#include "discovery/ManualLookupService.h"
#include "gui/PayloadForwarders.h"
#include "gui/dialogs/HideHubsDialogController.h"
#include "gui/dialogs/SpecifyHubsDialogController.h"
#include "tests/engine/EventRecorder.h"
#include "tests/gui/MainWindowHost.h"
#include "tests/gui/ModalScript.h"
#include "tests/support/ScriptedService.h"

namespace {

// Both dialogs list this entry as it stands, with no port behind it. The known-hubs dialog removes
// it through an event of its own that carries a string instead of a host and port.
constexpr const char* kIdentifier = "abcdefghijklmnopqrstuv";  // 22 characters, no ":" or "."

// Every event of the given ids, passed on to the engine's handlers.
class SeenEvents {
 public:
  // Built in a test's body, so after SetUp has created the engine's services. wxWidgets asks the
  // handler bound last first, so record() sees an event before they do.
  explicit SeenEvents(std::initializer_list<int> ids) {
    for (int id : ids) bindings.bind(id, &SeenEvents::record, this);
  }
  struct Seen {
    int id;
    wxString text;
    std::int32_t port;
    // EXPECT_EQ on two vectors of Seen compares them element by element with this, so order and
    // count matter as well as content.
    bool operator==(const Seen& other) const { return id == other.id && text == other.text && port == other.port; }
  };
  std::vector<Seen> seen;

 private:
  // Turns either payload type into one row. A host and port are taken as they are; a plain string,
  // as in a removal by identifier, gets port 0. An event with another payload adds no row.
  void record(wxThreadEvent& event) {
    // Without Skip the event would end here: the engine's handlers would not run and the stored
    // lists would stay unchanged.
    event.Skip();
    const wxAny& slot = eventbus::payloadSlot(event);
    if (slot.CheckType<HostPortPayload>()) {
      const auto hub = slot.As<HostPortPayload>();
      seen.push_back({event.GetId(), hub.host, hub.port});
    } else if (slot.CheckType<StringPayload>()) {
      seen.push_back({event.GetId(), slot.As<StringPayload>().string, 0});
    }
  }
  EventBindings bindings;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SeenEvents. A failed comparison then prints id, text and port instead of raw bytes.
void PrintTo(const SeenEvents::Seen& seen, std::ostream* out) {
  *out << "{" << seen.id << " " << seen.text.utf8_string() << " " << seen.port << "}";
}

// Copies the rows out, since the tests compare them after the dialog has closed. The dialog must
// have a list box named "listBox".
std::vector<wxString> rowsOf(wxDialog& dialog) {
  auto* list = ModalScript::find<wxListBox>(dialog, "listBox");
  std::vector<wxString> rows;
  for (unsigned int row = 0; row < list->GetCount(); ++row) rows.push_back(list->GetString(row));
  return rows;
}

// Replaces the selection with the given rows; an empty list leaves nothing selected. Selecting
// several rows relies on a list box with multiple selection, where SetSelection adds to what is
// selected. wxWidgets sends no selection event for these calls.
void select(wxDialog& dialog, std::initializer_list<int> rows) {
  auto* list = ModalScript::find<wxListBox>(dialog, "listBox");
  list->DeselectAll();
  for (int row : rows) list->SetSelection(row);
}

class HubListDialogs : public MainWindowHost {
 protected:
  // The services are given the address of app, so the base class sets up first. They exist before
  // a test binds its own handlers, which puts those handlers ahead of the engine's.
  void SetUp() override {
    MainWindowHost::SetUp();
    knownHubs = std::make_unique<ManualLookupService>(&app, std::chrono::hours(1));
    hiddenHubs = std::make_unique<HiddenHubService>(&app);
  }
  // Runs opposite to SetUp: the lookup's handlers are unbound while it still exists, and both
  // services are gone before the base class tears down what they were given.
  void TearDown() override {
    knownHubs->unbindEvents();
    knownHubs.reset();
    hiddenHubs.reset();
    MainWindowHost::TearDown();
  }
  // Queues an Add with the address and, when given, the port typed (the port field is
  // read in either mode).
  void add(const char* addDialog, int firstFieldId, const wxString& address, const wxString& port = wxString()) {
    // The step runs later, while the dialog is open and add() has long returned, so address and
    // port are captured by copy. The address field has firstFieldId and the port field the next
    // id: 10001 and 10002 for known hubs, 10011 and 10012 for hidden ones. An empty port leaves
    // the field as the dialog filled it.
    script.in(addDialog, [=](wxDialog& dialog) {
      if (!port.empty()) dynamic_cast<wxTextCtrl*>(dialog.FindWindow(firstFieldId + 1))->SetValue(port);
      dynamic_cast<wxTextCtrl*>(dialog.FindWindow(firstFieldId))->SetValue(address);
      ModalScript::click(dialog, wxID_OK);
    });
  }
  wxString stored(const char* key) { return app.configReadStringValue(key, "<none>"); }

  ModalScript script;
  std::unique_ptr<ManualLookupService> knownHubs;
  std::unique_ptr<HiddenHubService> hiddenHubs;
};

}  // namespace

// The steps are queued first, then the controller is created and works through them. Each return
// from the add dialog or from a removal uses up a further "specifyHubsDialog" step, so the queue
// has to follow the exact order in which dialogs appear.
TEST_F(HubListDialogs, KnownHubsAddAndRemoveReachTheStoredListAndAnIdentifierLeavesIt) {
  // Gives four rows: 0 is hub-a, 1 is empty, 2 is the identifier and 3 is hub-b. The empty row
  // checks that a removal counts rows of the list box and does not skip blanks.
  app.configWriteString("/Settings/ManualHubs", wxString("hub-a:18574,,") + kIdentifier + ",hub-b:18574");
  SeenEvents events({EVT_KNOWN_HUB_ADD, EVT_KNOWN_HUB_REMOVE, EVT_KNOWN_HUB_REMOVE_ID});
  std::vector<wxString> opened;
  std::vector<wxString> afterward;
  script.in("specifyHubsDialog", [&](wxDialog& dialog) {
    opened = rowsOf(dialog);
    ModalScript::click(dialog, "addButton");
  });
  add("addKnownHubDialog", 10001, "Hub-7.Local");
  script.in("specifyHubsDialog", [&](wxDialog& dialog) { ModalScript::click(dialog, "addButton"); });
  add("addKnownHubDialog", 10001, "HUB-7.local");  // listed already, in another case
  script.in("specifyHubsDialog", [&](wxDialog& dialog) {
    // By now the list has five rows, Hub-7.Local being row 4. Taking out 0 and 2 must leave the
    // former rows 1, 3 and 4; removing 0 first and then using 2 unadjusted would hit hub-b.
    select(dialog, {0, 2});
    ModalScript::click(dialog, "delButton");
  });
  script.in("specifyHubsDialog", [&](wxDialog& dialog) {
    afterward = rowsOf(dialog);
    ModalScript::click(dialog, wxID_OK);
  });
  { SpecifyHubsDialogController dialog(frame(), &app); }
  // The dialog has run and closed within the controller's block, so a step left over means that an
  // expected dialog did not appear.
  EXPECT_TRUE(script.finished());
  // Delivers events still pending, so that the recorded events and the stored list are complete
  // before they are checked.
  pump();
  EXPECT_EQ(opened, (std::vector<wxString>{"hub-a:18574", "", kIdentifier, "hub-b:18574"}));
  // The open dialog keeps the added name as it was typed, while the reopened one below shows the
  // lower-case form that was stored.
  EXPECT_EQ(afterward, (std::vector<wxString>{"", "hub-b:18574", "Hub-7.Local:18574"}));
  // The second add is posted although its name is listed already; it just makes no second row. The
  // one removal of two rows posts two events in row order, with a different id for the identifier.
  EXPECT_EQ(events.seen, (std::vector<SeenEvents::Seen>{{EVT_KNOWN_HUB_ADD, "Hub-7.Local", 18574},
                                                       {EVT_KNOWN_HUB_ADD, "HUB-7.local", 18574},
                                                       {EVT_KNOWN_HUB_REMOVE, "hub-a", 18574},
                                                       {EVT_KNOWN_HUB_REMOVE_ID, kIdentifier, 0}}));

  // The next opening shows what the engine stored: the identifier is gone for good.
  std::vector<wxString> reopened;
  script.in("specifyHubsDialog", [&](wxDialog& dialog) {
    reopened = rowsOf(dialog);
    ModalScript::click(dialog, wxID_OK);
  });
  { SpecifyHubsDialogController dialog(frame(), &app); }
  EXPECT_EQ(reopened, (std::vector<wxString>{"", "hub-b:18574", "hub-7.local:18574"})) << stored("/Settings/ManualHubs");
}

TEST_F(HubListDialogs, HiddenHubsAddOnceRemoveAndDropAnIdentifierWithoutAnEvent) {
  app.configWriteString("/Settings/HiddenHubs", wxString(kIdentifier) + ",hub-c:18574");
  // EVT_KNOWN_HUB_REMOVE_ID is watched to show that this dialog does not post it: the identifier
  // leaves the hidden list with no event.
  SeenEvents events({EVT_HIDDEN_HUB_ADD, EVT_HIDDEN_HUB_REMOVE, EVT_KNOWN_HUB_REMOVE_ID});
  EventRecorder<EVT_DISPLAY_SINGLE_MESSAGE_BOX> boxes;
  std::vector<wxString> afterward;
  script.in("hideHubsDialog", [&](wxDialog& dialog) { ModalScript::click(dialog, "addButton"); });
  add("addHiddenHubDialog", 10011, "Hub-9", "19000");
  script.in("hideHubsDialog", [&](wxDialog& dialog) { ModalScript::click(dialog, "addButton"); });
  add("addHiddenHubDialog", 10011, "hub-9", "19000");  // listed already: nothing posted
  script.in("hideHubsDialog", [&](wxDialog& dialog) {
    select(dialog, {});
    ModalScript::click(dialog, "delButton");  // nothing selected: the message
  });
  script.in("hideHubsDialog", [&](wxDialog& dialog) {
    // Row 0 is the identifier and row 1 is hub-c, so one click covers an entry that posts nothing
    // and one that posts a removal.
    select(dialog, {0, 1});
    ModalScript::click(dialog, "delButton");
  });
  script.in("hideHubsDialog", [&](wxDialog& dialog) {
    afterward = rowsOf(dialog);
    ModalScript::click(dialog, wxID_OK);
  });
  { HideHubsDialogController dialog(frame(), &app); }
  EXPECT_TRUE(script.finished());
  pump();
  EXPECT_EQ(afterward, std::vector<wxString>{"Hub-9:19000"});
  EXPECT_EQ(events.seen, (std::vector<SeenEvents::Seen>{{EVT_HIDDEN_HUB_ADD, "Hub-9", 19000},
                                                       {EVT_HIDDEN_HUB_REMOVE, "hub-c", 18574}}));
  // An assertion that ends the test, because the lines below read payloads[0], which an empty
  // vector does not have.
  ASSERT_EQ(boxes.payloads.size(), 1u);
  EXPECT_EQ(boxes.payloads[0].message, "Please select an item from the list before clicking the Remove button.");
  EXPECT_EQ(boxes.payloads[0].style, 516);
  // The identifier has left the settings too, although no event named it, and the added name is
  // stored in lower case.
  EXPECT_EQ(stored("/Settings/HiddenHubs"), "hub-9:19000");
  EXPECT_TRUE(hiddenHubs->isHiddenName("hub-9", 19000));
}

// A change the settings refuse leaves the list as it was: an added hub is not listed, a removed
// one stays, as the next opening shows them. The settings are the program's own (their folder
// gone for a while) or, in a service's front end, the service's: it refuses the change (its
// disk is full) or gives no answer, which the front end cannot take for a stored change.
TEST_F(HubListDialogs, AChangeTheSettingsRefuseLeavesTheListAsItWas) {
  if (!std::getenv("RMXU_PRIVATE_TMP")) GTEST_SKIP() << "run through tests/support/in_private_tmp.sh";
  enum class Settings { OwnFolderGone, ServiceRefuses, NoServiceAnswers };
  struct Case {
    Settings settings;
    wxString logged;
  };
  // Used twice: the scripted service sends it as its answer, and the log must then contain it.
  const std::string refusal =
      "Cannot write the settings file /home/desk/.Remoxa/rmxu.ini: No space left on device";
  // The texts differ from case to case, so a line logged in one round cannot satisfy the next. The
  // last one is only the beginning of its message, which is enough for a search by content.
  const Case cases[] = {
      {Settings::OwnFolderGone, "Cannot write the settings file " + dir.file("rmxu.ini")},
      {Settings::ServiceRefuses, refusal},
      {Settings::NoServiceAnswers, "The service did not answer \"EVT\": "},
  };
  // Written once for all rounds: each round must leave the list unchanged, so the next starts from
  // the same single entry.
  app.configWriteString("/Settings/ManualHubs", "hub-a:18574");
  // A sibling of the folder, so that rename() stays within one file system.
  const wxString away = dir.path() + ".away";
  for (const Case& each : cases) {
    SCOPED_TRACE(each.logged);
    const bool ownSettings = each.settings == Settings::OwnFolderGone;
    // Bound after the engine's handlers, the front end's forwarders take the changes first.
    PayloadForwarders forwarders;
    if (!ownSettings) forwarders.bind();
    // Declared outside the condition so that it lives until the round's checks. It stays null for
    // OwnFolderGone and for NoServiceAnswers, where the missing service is the point.
    std::unique_ptr<ScriptedService> service;
    if (each.settings == Settings::ServiceRefuses) {
      service = std::make_unique<ScriptedService>("*\tERROR: " + refusal + "\n");
    }
    std::vector<wxString> afterward;
    script.in("specifyHubsDialog", [&](wxDialog& dialog) {
      if (ownSettings) {
        // Done inside the step, when the dialog has already read its rows, so the folder is
        // missing for the add and the removal but not for the opening.
        EXPECT_EQ(rename(dir.path().fn_str(), away.fn_str()), 0);
      }
      ModalScript::click(dialog, "addButton");
    });
    add("addKnownHubDialog", 10001, "hub-b");
    script.in("specifyHubsDialog", [&](wxDialog& dialog) {
      // Row 0 is still hub-a, as the refused hub-b was not listed.
      select(dialog, {0});
      ModalScript::click(dialog, "delButton");
    });
    script.in("specifyHubsDialog", [&](wxDialog& dialog) {
      afterward = rowsOf(dialog);
      if (ownSettings) {
        // Put back before the dialog closes, so that the stored value can be checked and the next
        // round finds its settings again.
        EXPECT_EQ(rename(away.fn_str(), dir.path().fn_str()), 0);
      }
      ModalScript::click(dialog, wxID_OK);
    });
    { SpecifyHubsDialogController dialog(frame(), &app); }
    EXPECT_TRUE(script.finished());
    pump();
    EXPECT_EQ(afterward, std::vector<wxString>{"hub-a:18574"});
    EXPECT_EQ(stored("/Settings/ManualHubs"), "hub-a:18574");
    EXPECT_TRUE(log.contains(each.logged));
    if (service) {
      // A result of 0 means the record begins with this text: the first thing the service received
      // was the change itself, sent as a host and port event.
      EXPECT_EQ(service->record().find("EVT,<HostPortPayload eventId=\"25\""), 0u);
    }
  }
}

// With EncryptAll off the add dialog offers 18575; the other tests, which leave that setting
// alone, see 18574.
TEST_F(HubListDialogs, TheDefaultPortFollowsEncryptAllAndAnIpv6EntrySplitsAtItsLastColon) {
  app.configWriteBool("/General/EncryptAll", false);
  SeenEvents events({EVT_KNOWN_HUB_ADD, EVT_KNOWN_HUB_REMOVE});
  wxString portShown;
  script.in("specifyHubsDialog", [&](wxDialog& dialog) { ModalScript::click(dialog, "addButton"); });
  script.in("addKnownHubDialog", [&](wxDialog& dialog) {
    portShown = dynamic_cast<wxTextCtrl*>(dialog.FindWindow(10002))->GetValue();
    // An emptied port field falls back to the default, so the add event still carries 18575.
    dynamic_cast<wxTextCtrl*>(dialog.FindWindow(10002))->SetValue("");
    dynamic_cast<wxTextCtrl*>(dialog.FindWindow(10001))->SetValue("fe80::1%eth0");
    ModalScript::click(dialog, wxID_OK);
  });
  script.in("specifyHubsDialog", [&](wxDialog& dialog) {
    // The row reads fe80::1%eth0:18575. Split at the last colon it gives back the full address and
    // 18575; split at the first it would give the host "fe80".
    select(dialog, {0});
    ModalScript::click(dialog, "delButton");
  });
  script.in("specifyHubsDialog", [&](wxDialog& dialog) { ModalScript::click(dialog, wxID_OK); });
  { SpecifyHubsDialogController dialog(frame(), &app); }
  EXPECT_TRUE(script.finished());
  pump();
  EXPECT_EQ(portShown, "18575");
  EXPECT_EQ(events.seen, (std::vector<SeenEvents::Seen>{{EVT_KNOWN_HUB_ADD, "fe80::1%eth0", 18575},
                                                       {EVT_KNOWN_HUB_REMOVE, "fe80::1%eth0", 18575}}));
}

TEST_F(HubListDialogs, ThePortTypedInAdvancedModeCountsAfterSwitchingBackAndCancelResetsOnlyKnownHubs) {
  SeenEvents events({EVT_KNOWN_HUB_ADD, EVT_HIDDEN_HUB_ADD});
  std::vector<wxString> seenFields;
  // Notes one opening as "address|port|button label". The button names the mode it switches to, so
  // "&Standard" means the dialog is in advanced mode.
  auto fields = [&seenFields](wxDialog& dialog, int firstFieldId) {
    seenFields.push_back(dynamic_cast<wxTextCtrl*>(dialog.FindWindow(firstFieldId))->GetValue() + "|" +
                         dynamic_cast<wxTextCtrl*>(dialog.FindWindow(firstFieldId + 1))->GetValue() + "|" +
                         dynamic_cast<wxButton*>(dialog.FindWindow(firstFieldId + 2))->GetLabel());
  };
  script.in("specifyHubsDialog", [&](wxDialog& dialog) { ModalScript::click(dialog, "addButton"); });
  script.in("addKnownHubDialog", [&](wxDialog& dialog) {
    // Switching the mode uses up this step, and the dialog comes back for the next one under the
    // same name.
    ModalScript::click(dialog, 10003);  // advanced
  });
  script.in("addKnownHubDialog", [&](wxDialog& dialog) {
    fields(dialog, 10001);
    dynamic_cast<wxTextCtrl*>(dialog.FindWindow(10002))->SetValue("19999");
    dynamic_cast<wxTextCtrl*>(dialog.FindWindow(10001))->SetValue("typed");
    ModalScript::click(dialog, 10003);  // standard again: the typed port still counts
  });
  script.in("addKnownHubDialog", [&](wxDialog& dialog) { ModalScript::click(dialog, wxID_OK); });
  script.in("specifyHubsDialog", [&](wxDialog& dialog) { ModalScript::click(dialog, "addButton"); });
  script.in("addKnownHubDialog", [&](wxDialog& dialog) {
    // The first look after a successful add: the typed name and port 19999 are gone and the
    // defaults are back.
    fields(dialog, 10001);
    dynamic_cast<wxTextCtrl*>(dialog.FindWindow(10001))->SetValue("dropped");
    ModalScript::click(dialog, wxID_CANCEL);
  });
  script.in("specifyHubsDialog", [&](wxDialog& dialog) { ModalScript::click(dialog, "addButton"); });
  script.in("addKnownHubDialog", [&](wxDialog& dialog) {
    fields(dialog, 10001);
    ModalScript::click(dialog, wxID_CANCEL);
  });
  script.in("specifyHubsDialog", [&](wxDialog& dialog) { ModalScript::click(dialog, wxID_OK); });
  { SpecifyHubsDialogController dialog(frame(), &app); }
  // The hidden hubs keep what was typed before Cancel; each opening starts in standard mode.
  script.in("hideHubsDialog", [&](wxDialog& dialog) { ModalScript::click(dialog, "addButton"); });
  script.in("addHiddenHubDialog", [&](wxDialog& dialog) {
    fields(dialog, 10011);
    dynamic_cast<wxTextCtrl*>(dialog.FindWindow(10011))->SetValue("kept");
    ModalScript::click(dialog, wxID_CANCEL);
  });
  script.in("hideHubsDialog", [&](wxDialog& dialog) { ModalScript::click(dialog, "addButton"); });
  script.in("addHiddenHubDialog", [&](wxDialog& dialog) {
    fields(dialog, 10011);
    ModalScript::click(dialog, wxID_CANCEL);
  });
  script.in("hideHubsDialog", [&](wxDialog& dialog) { ModalScript::click(dialog, wxID_OK); });
  { HideHubsDialogController dialog(frame(), &app); }
  EXPECT_TRUE(script.finished());
  pump();
  // In order: known hubs in advanced mode, after OK and after Cancel, then hidden hubs at the
  // first opening and after Cancel. Only the last keeps its text.
  EXPECT_EQ(seenFields, (std::vector<wxString>{"|18574|&Standard", "|18574|&Advanced", "|18574|&Advanced",
                                               "|18574|&Advanced", "kept|18574|&Advanced"}));
  EXPECT_EQ(events.seen, (std::vector<SeenEvents::Seen>{{EVT_KNOWN_HUB_ADD, "typed", 19999}}));
}

TEST_F(HubListDialogs, EveryPieceBetweenCommasIsARowButATrailingCommaAddsNone) {
  // A comma ends a piece, and text after the last comma counts only when there is some. So "a,,"
  // is "a" and an empty piece, two rows, while "," is a single empty row and "" is none.
  const struct {
    const char* stored;
    std::vector<wxString> rows;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a,", {"a"}},
      {"a,,", {"a", ""}},
      {",,", {"", ""}},
      {",", {""}},
      {",a", {"", "a"}},
      {"a,,b", {"a", "", "b"}},
      {"a,,,", {"a", "", ""}},
  };
  for (const auto& row : cases) {
    for (const char* key : {"/Settings/ManualHubs", "/Settings/HiddenHubs"}) {
      app.configWriteString(key, row.stored);
    }
    std::vector<wxString> known;
    std::vector<wxString> hidden;
    script.in("specifyHubsDialog", [&](wxDialog& dialog) {
      known = rowsOf(dialog);
      ModalScript::click(dialog, wxID_OK);
    });
    { SpecifyHubsDialogController dialog(frame(), &app); }
    script.in("hideHubsDialog", [&](wxDialog& dialog) {
      hidden = rowsOf(dialog);
      ModalScript::click(dialog, wxID_OK);
    });
    { HideHubsDialogController dialog(frame(), &app); }
    // Checked in each round, since a step left over would be taken for the next round's dialogs
    // and blur which input failed.
    EXPECT_TRUE(script.finished());
    // The brackets make an empty or comma-only input visible in the failure message.
    EXPECT_EQ(known, row.rows) << "[" << row.stored << "]";
    EXPECT_EQ(hidden, row.rows) << "[" << row.stored << "]";
  }
}
