// The main window's commands in-process: what each hub, group, device and menu-bar command
// posts (ids and payload fields), the context menus' labels and states as the tree, the
// settings and the client driver make them, the rename prompts, the hub's web page through a
// stand-in browser launcher, the collected messages, the device password prompt, the About
// box, the client key's password prompt and the exit while a prompt is open. A real desktop
// application object on a virtual display (xvfb-run).
#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/hyperlink.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/textctrl.h>
#include <wx/textdlg.h>
#include <wx/utils.h>

#include <functional>
#include <utility>
#include <vector>

#include "core/EventBindings.h"
#include "engine/AssignedVirtualPorts.h"
#include "gui/KeyPasswordPrompt.h"
#include "gui/TreeItemData.h"
#include "tests/engine/EventRecorder.h"
#include "tests/gui/MainWindowFixture.h"
#include "tests/support/FakeClientDriver.h"
#include "tests/support/ScopedEnv.h"

namespace {

// The ids of the events of the given kinds in the order they were posted, with their
// payloads' text; binds last, runs first and passes nothing on.
class EventOrder {
 public:
  // One handler serves all the given kinds. Two separate recorders could each count their own
  // events but could not show which kind came first.
  explicit EventOrder(std::initializer_list<int> kinds) {
    for (int id : kinds) bindings.bind(id, &EventOrder::record, this);
  }
  std::vector<int> ids;
  std::vector<AddressConnIdStringPayload> passwords;

 private:
  void record(wxThreadEvent& event) {
    ids.push_back(event.GetId());
    // The payload is looked at by type, so an event that carries something else still has its id
    // kept and adds nothing to the passwords.
    const wxAny& slot = eventbus::payloadSlot(event);
    if (slot.CheckType<AddressConnIdStringPayload>()) {
      passwords.push_back(slot.As<AddressConnIdStringPayload>());
    }
  }
  // Declared after the two vectors and so destroyed before them; the handler it binds writes to
  // both.
  EventBindings bindings;
};

// Keeps the records logged while it is the active target.
class LogCapture : public wxLog {
 public:
  // SetActiveTarget() returns the target it replaces. The destructor puts that one back, so
  // captures must end in the reverse order of their start, as local objects do.
  LogCapture() : previous(wxLog::SetActiveTarget(this)) {}
  ~LogCapture() override { wxLog::SetActiveTarget(previous); }
  std::vector<std::pair<wxLogLevel, wxString>> records;

 protected:
  // Overriding at this level takes the record before it is formatted: the text arrives without a
  // time stamp and the level stays a separate value to compare.
  void DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo&) override {
    records.emplace_back(level, message);
  }

 private:
  wxLog* previous;
};

// A missing item gives "<absent>" and not an empty text, so a test can tell a removed item from
// one with a blank label. GetItemLabelText() leaves out mnemonics and accelerators.
wxString labelOf(wxMenu* menu, const char* item) {
  wxMenuItem* found = menu->FindItem(XRCID(item));
  return found ? found->GetItemLabelText() : wxString("<absent>");
}
// False means disabled or missing alike. A test that needs the item to be there has to check its
// label as well.
bool enabledIn(wxMenu* menu, const char* item) {
  wxMenuItem* found = menu->FindItem(XRCID(item));
  return found && found->IsEnabled();
}

// The static texts of a window and its children, joined by line feeds.
wxString textsOf(const wxWindow& window) {
  // Each text is followed by a line feed, the last one too, and a child's own children come before
  // its next sibling. Callers trim the result before comparing it.
  wxString texts;
  for (const wxWindow* child : window.GetChildren()) {
    if (const auto* text = dynamic_cast<const wxStaticText*>(child)) texts += text->GetLabelText() + "\n";
    texts += textsOf(*child);
  }
  return texts;
}

// Answers the next text prompt with `text` (OK), or cancels it when `text` is null.
void answerPrompt(const char* text, wxString* shown = nullptr, wxString* message = nullptr) {
  // Call this before the command that opens the prompt, since the command blocks while the dialog
  // is modal. The lambda runs after this function has returned, so it copies the pointers; what
  // `text`, `shown` and `message` point to must live until the prompt has closed.
  whenModalOpens<wxTextEntryDialog>([=](wxTextEntryDialog& prompt) {
    if (shown) *shown = prompt.GetValue();
    if (message) *message = textsOf(prompt).Trim();
    if (!text) {
      prompt.EndModal(wxID_CANCEL);
      return;
    }
    prompt.SetValue(text);
    // OK is sent as a button press so that the dialog's own OK handling runs, as it does for a
    // click. Cancelling has nothing to take over and ends the dialog directly.
    wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
    ok.SetEventObject(&prompt);
    prompt.ProcessWindowEvent(ok);
  });
}

// The helpers rely on fixed ids: connection 1, group 2 and device address 11. A test that adds
// more items has to use other ids and look them up itself.
class WindowCommands : public MainWindowFixture {
 protected:
  // A hub of the given firmware with one group and one device below it.
  void hubWithGroupAndDevice(std::uint8_t major, std::uint8_t minor, std::uint8_t revision,
                             std::uint8_t groupState = 1, std::uint8_t deviceState = 1) {
    // Posted from the top down, hub, group, device, because each one's item goes below the one
    // before. A second call uses the same ids and so brings new values for the same hub, group and
    // device; the firmware test depends on that.
    ConnectionEvent lab = hub(1, "lab");
    lab.serverMajor = major;
    lab.serverMinor = minor;
    lab.serverRevision = revision;
    post<EVT_CONNECTION_STATE>(lab);
    GroupEvent bench = group(1, 2, groupState, "Bench");
    bench.serverSerial = "SER1";
    bench.serverName = "lab";
    post<EVT_GROUP_INFO>(bench);
    DeviceEvent stick = device(1, 11, 2, "Stick", deviceState);
    stick.serverSerial = "SER1";
    // Stored keys write these ids in decimal: 0x1234 is 4660 and 0x5678 is 22136, which with
    // address 11 makes "/Device/4660.22136.11".
    stick.idVendor = 0x1234;
    stick.idProduct = 0x5678;
    // The port that the stored assignment "3=SER1.11" refers to.
    stick.virtualPort = 3;
    post<EVT_DEVICE_INFO>(stick);
  }
  wxTreeItemId hubItem() const { return controller->hubTree().findHubItem(1); }
  wxTreeItemId groupItem() const { return controller->hubTree().findGroupItem(1, 2); }
  // The device lookup takes the address first and the connection second, the reverse of the group
  // lookup above. Both are plain numbers, so swapped arguments would compile.
  wxTreeItemId deviceItem() const { return controller->hubTree().findDeviceItem(11, 1); }
  // Refers to the data held by the tree item, without a null check: the group item must exist.
  // Tests that want a changed group copy the record, edit the copy and post it.
  const GroupEvent& groupRecord() const {
    return recordAs<GroupTreeItemData>(tree(), groupItem(), TREE_ITEM_GROUP)->group;
  }
  wxMenu* groupMenu() const { return controller->groupMenuOf(); }
  wxMenu* deviceMenu() const { return controller->deviceMenuOf(); }
};

}  // namespace

TEST_F(WindowCommands, MenuBarRefreshExitAndSupportFilePostTheirEvents) {
  open();
  EventRecorder<EVT_REFRESH_HUBS> refreshes;
  EventRecorder<EVT_APP_EXIT_REQUEST> exits;
  EventRecorder<EVT_DISPLAY_SINGLE_MESSAGE_BOX> boxes;
  choose("menuItemRefresh");
  EXPECT_EQ(refreshes.payloads.size(), 1u);
  choose("menuItemExit");
  ASSERT_EQ(exits.payloads.size(), 1u);
  EXPECT_TRUE(exits.payloads[0].confirm);

  // The application object hands back either a path or a text that begins with "ERROR". The path
  // is put into a sentence of success, while the error text is kept and gets its ending added.
  app.supportResult = "/home/desk/rmxumanager_support.bin";
  choose("menuItemCreateSupportFile");
  app.supportResult = "ERROR: No space left on device";
  choose("menuItemCreateSupportFile");
  ASSERT_EQ(boxes.payloads.size(), 2u);
  EXPECT_EQ(boxes.payloads[0].message, "Support file written to /home/desk/rmxumanager_support.bin");
  EXPECT_EQ(boxes.payloads[1].message,
            "ERROR: No space left on device, unable to write support file");
  EXPECT_EQ(boxes.payloads[1].style, wxOK);
  EXPECT_TRUE(app.supportText.Contains("Manager")) << app.supportText;
}

TEST_F(WindowCommands, RenamingAHubStartsFromItsNameAndPostsOnlyAChange) {
  open();
  hubWithGroupAndDevice(4, 2, 1);
  EventRecorder<EVT_RENAME_HUB> renames;
  // The rename command takes its hub from the focused tree item, so the focus has to be set before
  // the command is chosen.
  focus(hubItem());
  wxString shown;
  wxString message;
  answerPrompt("lab", &shown, &message);  // unchanged
  choose("renameServerMenuItem");
  EXPECT_EQ(shown, "lab");
  EXPECT_EQ(message, "Please enter a local name for this USB Hub");
  EXPECT_TRUE(renames.payloads.empty());
  answerPrompt("Bench hub");
  choose("renameServerMenuItem");
  answerPrompt(nullptr);
  choose("renameServerMenuItem");
  answerPrompt("");
  choose("renameServerMenuItem");
  // Four prompts, two events: the unchanged "lab" and the cancelled prompt post nothing, "Bench
  // hub" and the empty text do. An empty answer is thus a change, not a cancel.
  ASSERT_EQ(renames.payloads.size(), 2u);
  EXPECT_EQ(renames.payloads[0].serverSerial, "SER1");
  EXPECT_EQ(renames.payloads[0].serverName, "Bench hub");
  EXPECT_EQ(renames.payloads[0].hostnameColonPort, "");
  EXPECT_EQ(renames.payloads[1].serverName, "") << "a cleared name is posted";

  // A stored name is offered first.
  app.configWriteString("/Hubs/SER1", "Stored");
  answerPrompt(nullptr, &shown);
  choose("renameServerMenuItem");
  EXPECT_EQ(shown, "Stored");
}

TEST_F(WindowCommands, RenamingDevicesAndGroupsUsesTheirKeys) {
  open();
  hubWithGroupAndDevice(4, 2, 1);
  EventRecorder<EVT_SET_DEVICE_NICKNAME> devices;
  EventRecorder<EVT_SET_GROUP_NICKNAME> groups;
  // Without a serial the device's key ends in its address.
  app.configWriteString("/Device/4660.22136.11", "By address");
  // The item is focused after the name is stored, and the prompt then offers the stored name in
  // place of "Stick".
  focus(deviceItem());
  wxString shown;
  answerPrompt("Backup", &shown);
  choose("deviceNicknameMenuItem");
  EXPECT_EQ(shown, "By address");
  ASSERT_EQ(devices.payloads.size(), 1u);
  EXPECT_EQ(devices.payloads[0].address, 11u);
  EXPECT_EQ(devices.payloads[0].connectionId, 1u);
  EXPECT_EQ(devices.payloads[0].string, "Backup");

  // A group without a local name offers its nickname even with a stored name.
  app.configWriteString("/Group/SER1.2", "Stored group");
  focus(groupItem());
  answerPrompt("Front", &shown);
  choose("renameGroupMenuItem");
  EXPECT_EQ(shown, "Bench");
  ASSERT_EQ(groups.payloads.size(), 1u);
  EXPECT_EQ(groups.payloads[0].address, 2u) << "the group number";
  EXPECT_EQ(groups.payloads[0].string, "Front");

  // A command on an item of another kind does nothing.
  focus(hubItem());
  choose("deviceNicknameMenuItem");
  choose("renameGroupMenuItem");
  // Both counts are still those of the renames above, so neither command fell back on an item that
  // had the focus earlier.
  EXPECT_EQ(devices.payloads.size(), 1u);
  EXPECT_EQ(groups.payloads.size(), 1u);
}

TEST_F(WindowCommands, KnownAndHiddenHubsArePostedOnceListed) {
  open();
  hubWithGroupAndDevice(4, 2, 1);
  EventRecorder<EVT_KNOWN_HUB_ADD> known;
  EventRecorder<EVT_HIDDEN_HUB_ADD> hidden;
  focus(hubItem());
  // The setting is a list parted by commas, and the match is its second entry. Comparing the whole
  // setting with the peer, or only the first entry, would post an event here.
  app.configWriteString("/Settings/ManualHubs", "10.0.0.1:1,127.0.0.1:18574");
  choose("knownHubMenuItem");
  EXPECT_TRUE(known.payloads.empty()) << "the peer is listed already";
  // Same address, other port: 18575 against the hub's 18574. The entry does not count as this hub,
  // so the command posts it.
  app.configWriteString("/Settings/ManualHubs", "127.0.0.1:18575");
  choose("knownHubMenuItem");
  ASSERT_EQ(known.payloads.size(), 1u);
  EXPECT_EQ(known.payloads[0].host, "127.0.0.1") << "the peer";
  EXPECT_EQ(known.payloads[0].port, 18574);
  choose("hideHubMenuItem");
  ASSERT_EQ(hidden.payloads.size(), 1u);
  EXPECT_EQ(hidden.payloads[0].host, "127.0.0.1") << "the host";
  // The test writes the setting itself, since the command decides by what is stored. With the hub
  // listed, the second choice leaves the count at one.
  app.configWriteString("/Settings/HiddenHubs", "127.0.0.1:18574");
  choose("hideHubMenuItem");
  EXPECT_EQ(hidden.payloads.size(), 1u);
}

TEST_F(WindowCommands, AutoConnectTogglesEverySelectedGroupAndPowerCycleTheFocusedItem) {
  open();
  // Group 2 gets state 2, held by this client, while the device keeps state 1, free. The use items
  // further down depend on this mix.
  hubWithGroupAndDevice(4, 2, 1, 2);
  GroupEvent other = group(1, 3, 1, "Other");
  other.serverSerial = "SER1";
  post<EVT_GROUP_INFO>(other);
  EventRecorder<EVT_TOGGLE_AUTO_USE_GROUP> toggles;
  EventRecorder<EVT_POWER_CYCLE_DEVICE> devicePower;
  EventRecorder<EVT_POWER_CYCLE_V2> groupPower;
  // Cleared first so that the selection is exactly groups 2 and 3, whatever was selected when the
  // items were added.
  tree().UnselectAll();
  tree().SelectItem(groupItem());
  tree().SelectItem(controller->hubTree().findGroupItem(1, 3));
  pump();
  choose("enableAutoConnectGroupMenuItem");
  ASSERT_EQ(toggles.payloads.size(), 2u);
  std::vector<std::pair<unsigned, unsigned>> groupsAndStates;
  for (const auto& toggle : toggles.payloads) {
    // The state in the payload is the group's own state when the command was chosen, not an on or
    // off value: group 2 sends 2 and group 3 sends 1.
    groupsAndStates.emplace_back(toggle.group, toggle.state);
    EXPECT_EQ(toggle.serverSerial, "SER1");
    EXPECT_EQ(toggle.connectionId, 1u);
  }
  // Sorted because the test makes no demand on the order in which the selected groups are handled.
  std::sort(groupsAndStates.begin(), groupsAndStates.end());
  EXPECT_EQ(groupsAndStates, (std::vector<std::pair<unsigned, unsigned>>{{2, 2}, {3, 1}}));

  // The use items of the two menus act on the focused item: a free device of a group this
  // client holds, the group that it holds.
  EventRecorder<EVT_USE_DEVICE> deviceUses;
  EventRecorder<EVT_STOP_USING_GROUP> groupStops;
  focus(deviceItem());
  choose("shareMenuItem");
  focus(groupItem());
  // The same menu item connects a free group and lets go of a held one. Group 2 is in state 2, so
  // the expected event is the stop.
  choose("connectOnceGroupMenuItem");
  ASSERT_EQ(deviceUses.payloads.size(), 1u);
  EXPECT_EQ(deviceUses.payloads[0].address, 11u);
  ASSERT_EQ(groupStops.payloads.size(), 1u);
  EXPECT_EQ(groupStops.payloads[0].group, 2u);

  // The group still has the focus from the step before, so this needs no focus call of its own.
  choose("groupPowerCycleMenuItem");
  focus(deviceItem());
  choose("devicePowerCycleMenuItem");
  // With the hub focused the device command posts nothing, which is why one device event is
  // expected after two choices.
  focus(hubItem());
  choose("devicePowerCycleMenuItem");
  ASSERT_EQ(groupPower.payloads.size(), 1u);
  EXPECT_EQ(groupPower.payloads[0].address, 2u);
  EXPECT_EQ(groupPower.payloads[0].powerCycleType, 1u);
  ASSERT_EQ(devicePower.payloads.size(), 1u);
  EXPECT_EQ(devicePower.payloads[0].address, 11u);
}

TEST_F(WindowCommands, TheGroupMenuFollowsFirmwareRulesAndState) {
  // The rows sit around the first version that offers power cycling, 4.2.1. 4.3.0 and 5.0.0 have a
  // lower revision than 1 and still pass, so the version must be compared as a whole and not
  // number by number.
  const struct {
    std::uint8_t major, minor, revision;
    bool cycles;
  } firmwares[] = {{4, 2, 0, false}, {4, 2, 1, true}, {4, 3, 0, true}, {5, 0, 0, true}};
  open();
  for (const auto& firmware : firmwares) {
    hubWithGroupAndDevice(firmware.major, firmware.minor, firmware.revision);
    // The menu is prepared without being opened. It is one object changed in place, so the labels
    // and states read afterwards are those of the latest call.
    controller->contextMenusOf().prepareGroupMenu(groupRecord());
    EXPECT_EQ(enabledIn(groupMenu(), "groupPowerCycleMenuItem"), firmware.cycles)
        << int(firmware.major) << "." << int(firmware.minor) << "." << int(firmware.revision);
  }
  EXPECT_EQ(labelOf(groupMenu(), "connectOnceGroupMenuItem"), "Connect to Group");
  EXPECT_TRUE(enabledIn(groupMenu(), "connectOnceGroupMenuItem"));
  // "true" is no rule; "1" is.
  app.configWriteString("/AutoShare/All", "true");
  controller->contextMenusOf().prepareGroupMenu(groupRecord());
  EXPECT_TRUE(enabledIn(groupMenu(), "connectOnceGroupMenuItem"));
  app.configWriteString("/AutoShare/All", "1");
  // The settings are read at each preparation, so a change shows only after another call. With the
  // share rule on, connecting by hand is disabled.
  controller->contextMenusOf().prepareGroupMenu(groupRecord());
  EXPECT_FALSE(enabledIn(groupMenu(), "connectOnceGroupMenuItem"));
  EXPECT_EQ(labelOf(groupMenu(), "enableAutoConnectGroupMenuItem"), "Enable Auto Connect");
  app.configWriteString("/AutoConnect/SER1.2", "1");
  controller->contextMenusOf().prepareGroupMenu(groupRecord());
  EXPECT_EQ(labelOf(groupMenu(), "enableAutoConnectGroupMenuItem"), "Disable Auto Connect");
  // The label says what a click does; no tick mark beside it.
  EXPECT_FALSE(groupMenu()->FindItem(XRCID("enableAutoConnectGroupMenuItem"))->IsCheckable());

  // A group whose hub item is gone cannot have its power cycled.
  GroupEvent orphan = groupRecord();
  // No hub has connection 9, so no firmware version can be found for this copy. The last row left
  // the real hub at 5.0.0, where the item would be enabled.
  orphan.connectionId = 9;
  controller->contextMenusOf().prepareGroupMenu(orphan);
  EXPECT_FALSE(enabledIn(groupMenu(), "groupPowerCycleMenuItem"));
}

TEST_F(WindowCommands, TheVirtualPortItemMovesWithTheDriverAndTheSetting) {
  FakeClientDriver driver;
  driver.version = 3;
  // The slot keeps a plain pointer to a local object. It has to be emptied before the test
  // returns.
  app.clientDriverSlot().store(&driver);
  app.configWriteBool("/General/AssignDeviceMenuItem", true);
  open();
  hubWithGroupAndDevice(4, 2, 1, 2, 2);
  ContextMenus& menus = controller->contextMenusOf();
  ASSERT_TRUE(menus.prepareDeviceMenu(deviceItem()));
  EXPECT_EQ(labelOf(deviceMenu(), "shareMenuItem"), "Disconnect from Device");
  EXPECT_EQ(labelOf(deviceMenu(), "deviceAssignVirtualPortMenuItem"), "Assign Port");
  EXPECT_TRUE(enabledIn(deviceMenu(), "deviceAssignVirtualPortMenuItem"))
      << "ours, in use, with a virtual port";

  // Below version 3 the item is taken out of the menu but kept alive outside it.
  // detachedVirtualPortItem() gives it while it is out and null once it is back in.
  driver.version = 2;
  ASSERT_TRUE(menus.prepareDeviceMenu(deviceItem()));
  EXPECT_EQ(labelOf(deviceMenu(), "deviceAssignVirtualPortMenuItem"), "<absent>");
  EXPECT_NE(menus.detachedVirtualPortItem(), nullptr);

  driver.version = 3;
  // Reads as port 3 assigned to address 11 on hub SER1. This matches the device posted above, so
  // the label changes to the opposite action.
  app.configWriteString(kAssignedVirtualPortsKey, "3=SER1.11");
  ASSERT_TRUE(menus.prepareDeviceMenu(deviceItem()));
  EXPECT_EQ(menus.detachedVirtualPortItem(), nullptr);
  EXPECT_EQ(labelOf(deviceMenu(), "deviceAssignVirtualPortMenuItem"), "Unassign Port");
  const wxMenuItemList& items = deviceMenu()->GetMenuItems();
  EXPECT_EQ(items.back()->GetId(), XRCID("deviceAssignVirtualPortMenuItem")) << "back at the end";

  // A device in a group used elsewhere; one in a free group asks for the group.
  GroupEvent theirs = groupRecord();
  // The group stays in state 2, but the connection bound to it now differs from the client's own.
  // That difference alone turns "Disconnect from Device" into "In use elsewhere...".
  theirs.boundConnectionUUID[0] = 7;
  post<EVT_GROUP_INFO>(theirs);
  ASSERT_TRUE(menus.prepareDeviceMenu(deviceItem()));
  EXPECT_EQ(labelOf(deviceMenu(), "shareMenuItem"), "In use elsewhere...");
  EXPECT_FALSE(enabledIn(deviceMenu(), "shareMenuItem"));
  // Copied from the record that was just changed, so the foreign binding has to be set back
  // together with the state. The device itself is still in state 2; the label follows the group.
  GroupEvent free = groupRecord();
  free.state = 1;
  free.boundConnectionUUID = free.connectionUUID;
  post<EVT_GROUP_INFO>(free);
  ASSERT_TRUE(menus.prepareDeviceMenu(deviceItem()));
  EXPECT_EQ(labelOf(deviceMenu(), "shareMenuItem"), "Connect to Group");
  EXPECT_EQ(labelOf(deviceMenu(), "hotKeysMenuItem"), "<absent>");
  // The order matters: the controller is stopped and destroyed while the driver still exists, and
  // then the slot is cleared before the local driver goes out of scope.
  controller->stop();
  controller.reset();
  app.clientDriverSlot().store(nullptr);
}

TEST_F(WindowCommands, TheWebPageOpensThroughTheDesktopsLauncher) {
  // No desktop handler is configured, so the toolkit falls back to "xdg-open" on the path:
  // a stand-in that writes down what it was given.
  const wxString empty = dir.file("xdg");
  const wxString bin = dir.file("bin");
  wxMkdir(empty);
  wxMkdir(bin);
  const wxString opened = dir.file("opened.txt");
  // The script appends, so each start adds one line to the file. The waiting below counts on one
  // line for each page opened.
  TempDir::write(bin + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >>'" + opened + "'\n");
  // Without the execute permission the search through PATH would pass over the script.
  wxChmod(bin + "/xdg-open", 0755);
  wxString path;
  wxGetEnv("PATH", &path);
  // The script's directory goes in front, so it is found before an installed xdg-open.
  const ScopedEnv searchPath("PATH", (bin + ":" + path).utf8_str());
  // These four point to an empty directory, which keeps the handlers installed or configured on
  // the machine running the test out of the choice.
  const ScopedEnv dataHome("XDG_DATA_HOME", empty.utf8_str());
  const ScopedEnv dataDirs("XDG_DATA_DIRS", empty.utf8_str());
  const ScopedEnv configHome("XDG_CONFIG_HOME", empty.utf8_str());
  const ScopedEnv configDirs("XDG_CONFIG_DIRS", empty.utf8_str());
  const ScopedEnv browser("BROWSER", nullptr);

  open();
  // IPv6 peers are put in brackets. With the strip setting "fe80::1%eth0" loses its "%eth0";
  // without it the percent sign is written as "%25", giving "[fe80::1%25eth0]". The first row has
  // both a peer and a host, and the peer wins. The texts are compared exactly, closing slash
  // included.
  const struct {
    const char* peer;
    const char* host;
    bool strip;
    const char* web;
  } rows[] = {
      {"192.168.1.20", "hub.local", true, "https://192.168.1.20/"},
      {"fe80::1%eth0", "", true, "https://[fe80::1]"},
      {"fe80::1%eth0", "", false, "https://[fe80::1%25eth0]/"},
      {"2001:db8::5", "", true, "https://[2001:db8::5]/"},
      // No peer and no address from the engine: the host.
      {"", "hub.local", true, "https://hub.local/"},
  };
  std::vector<wxString> expected;
  std::uint16_t id = 0;
  for (const auto& row : rows) {
    // Each row makes a hub with its own id, from 1 upwards, so no address is left over from the
    // row before.
    ConnectionEvent lab = hub(++id, "lab");
    lab.peer = row.peer;
    lab.host = row.host;
    post<EVT_CONNECTION_STATE>(lab);
    app.configWriteBool("/General/StripScopeId", row.strip);
    focus(controller->hubTree().findHubItem(id));
    choose("menuItemConnectWebUi");
    expected.push_back(row.web);
    // The launcher is another process and finishes in its own time, so the test waits for the
    // number of lines to catch up. The file does not exist until the first start, and trimming
    // removes the last line feed, which would otherwise count as one more entry.
    const auto written = [&] {
      return wxFileExists(opened) &&
             wxSplit(TempDir::read(opened).Trim(), '\n').size() == expected.size();
    };
    ASSERT_TRUE(pumpUntil(written)) << row.web << ": " << TempDir::read(opened);
  }
  EXPECT_EQ(wxSplit(TempDir::read(opened).Trim(), '\n'),
            wxArrayString(expected.size(), expected.data()));

  // A hub whose address the engine learnt after the tree took it: asked again, and kept.
  ConnectionEvent late = hub(9, "late");
  // An empty peer makes the command ask the engine, whose answer is set only after the hub is in
  // the tree. The host is used only when that answer is missing too, as in the last row above.
  late.peer = "";
  post<EVT_CONNECTION_STATE>(late);
  app.peerAddresses[9] = "10.1.2.3";
  focus(controller->hubTree().findHubItem(9));
  choose("menuItemConnectWebUi");
  const auto* record =
      recordAs<ConnectionTreeItemData>(tree(), controller->hubTree().findHubItem(9), TREE_ITEM_HUB);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->hub.peer, "10.1.2.3");
  ASSERT_TRUE(pumpUntil([&] { return TempDir::read(opened).Contains("https://10.1.2.3/"); }));
}

TEST_F(WindowCommands, CollectedMessagesGrowOneWindowThatOkEmpties) {
  open();
  // Installed once the window is open, so records logged while it starts do not get into the
  // comparison.
  LogCapture log;
  CollectedMessagesBox& box = controller->collectedMessagesOf();
  // The window is not built until the first message arrives.
  EXPECT_FALSE(box.built());
  post<EVT_DISPLAY_COALESCABLE_MESSAGE_BOX>(MessageBoxEvent("first", wxOK | wxICON_ERROR));
  post<EVT_DISPLAY_COALESCABLE_MESSAGE_BOX>(MessageBoxEvent("second", wxOK | wxICON_WARNING));
  post<EVT_DISPLAY_COALESCABLE_MESSAGE_BOX>(
      MessageBoxEvent("third", wxOK | wxICON_ERROR | wxICON_WARNING));
  post<EVT_DISPLAY_COALESCABLE_MESSAGE_BOX>(MessageBoxEvent("fourth", wxOK | wxICON_INFORMATION));
  ASSERT_TRUE(box.shown());
  ASSERT_EQ(box.rows(), 4);
  // Icon 0 stands for an error, 1 for a warning and 2 for information. "third" carries both the
  // error and the warning flag and gets 0: the error is tested first, and the logged level follows
  // the same choice.
  const std::vector<std::pair<wxString, int>> rows = {
      {box.row(0), box.rowIcon(0)}, {box.row(1), box.rowIcon(1)},
      {box.row(2), box.rowIcon(2)}, {box.row(3), box.rowIcon(3)}};
  EXPECT_EQ(rows, (std::vector<std::pair<wxString, int>>{
                      {"first", 0}, {"second", 1}, {"third", 0}, {"fourth", 2}}));
  EXPECT_EQ(log.records, (std::vector<std::pair<wxLogLevel, wxString>>{
                             {wxLOG_Error, "first"},
                             {wxLOG_Warning, "second"},
                             {wxLOG_Error, "third"},
                             {wxLOG_Info, "fourth"}}));
  box.pressOk();
  pump();
  EXPECT_FALSE(box.shown());
  EXPECT_EQ(box.rows(), 0);
  // The old rows are gone and not merely hidden, so this message is the only row when the window
  // shows again. It has no icon flag, which does not keep it from being listed.
  post<EVT_DISPLAY_COALESCABLE_MESSAGE_BOX>(MessageBoxEvent("again", wxOK));
  EXPECT_TRUE(box.shown());
  EXPECT_EQ(box.rows(), 1);
}

TEST_F(WindowCommands, ADevicePasswordIsSavedBeforeItIsSent) {
  open();
  // Only the hub is posted, no device, so the prompt can name the hub but has just the address
  // 1002 for the device.
  post<EVT_CONNECTION_STATE>(hub(4, "Far Hub"));
  EventOrder order({EVT_SAVE_DEVICE_PASSWORD, EVT_DEVICE_PASSWORD});
  // The first row posts two events and the saving has to come first. The second leaves the box
  // unticked and posts only the password itself, with the spaces around it intact.
  const struct {
    const char* typed;
    bool save;
    bool ok;
    std::vector<int> posted;
  } rows[] = {
      {"secret", true, true, {EVT_SAVE_DEVICE_PASSWORD, EVT_DEVICE_PASSWORD}},
      {" spaced ", false, true, {EVT_DEVICE_PASSWORD}},
      {"", true, true, {}},             // an empty password: nothing
      {"typed", true, false, {}},       // cancelled: nothing
  };
  for (const auto& row : rows) {
    order.ids.clear();
    order.passwords.clear();
    bool asked = false;
    whenModalOpens<wxDialog>(
        [&](wxDialog& prompt) {
          asked = true;
          // Checked for each row: the prompt opens blank and unticked, so nothing typed or ticked
          // in the previous one is carried over.
          EXPECT_TRUE(XRCCTRL(prompt, "passwordTextCtrl", wxTextCtrl)->GetValue().empty());
          EXPECT_FALSE(XRCCTRL(prompt, "saveCheckBox", wxCheckBox)->GetValue());
          XRCCTRL(prompt, "passwordTextCtrl", wxTextCtrl)->SetValue(row.typed);
          XRCCTRL(prompt, "saveCheckBox", wxCheckBox)->SetValue(row.save);
          // The buttons have ids from the resource file, so the press must use those and not
          // wxID_OK or wxID_CANCEL.
          wxCommandEvent press(wxEVT_BUTTON, XRCID(row.ok ? "okButton" : "cancelButton"));
          press.SetEventObject(&prompt);
          prompt.ProcessWindowEvent(press);
        },
        // A device the tree does not show is named by its address.
        "Please enter the password to use this device - 1002 (Far Hub)");
    RequestDevicePasswordPayload request;
    request.address = 1002;
    request.connectionId = 4;
    post<EVT_REQUEST_DEVICE_PASSWORD>(request);
    ASSERT_TRUE(pumpUntil([&] { return asked; }));
    // The answer is posted after the handler has run, so the queue is worked off once more before
    // the ids are compared. For the rows that expect nothing, this also gives a wrong event the
    // time to arrive.
    pump();
    EXPECT_EQ(order.ids, row.posted) << row.typed;
    for (const AddressConnIdStringPayload& sent : order.passwords) {
      EXPECT_EQ(sent.address, 1002u);
      EXPECT_EQ(sent.connectionId, 4u);
      EXPECT_EQ(sent.string, row.typed) << "as typed, not trimmed";
    }
  }
}

TEST_F(WindowCommands, TheAboutBoxShowsTheVersionAndTheSession) {
  const ScopedEnv session("XDG_SESSION_TYPE", "wayland");
  const ScopedEnv backend("GDK_BACKEND", "x11");
  // With no value here the box takes the desktop's name from XDG_SESSION_DESKTOP, hence "openbox".
  const ScopedEnv current("XDG_CURRENT_DESKTOP", nullptr);
  const ScopedEnv sessionDesktop("XDG_SESSION_DESKTOP", "openbox");
  open();
  std::vector<wxString> labels;
  wxString license;
  long firstVisible = -1;
  whenModalOpens<wxDialog>(
      [&](wxDialog& about) {
        // The controls exist only while the dialog is open, so their texts are copied here and
        // compared after it has closed.
        for (const char* name : {"applicationLabel", "descriptionLabel", "descriptionLabel1",
                                 "descriptionLabel2", "copyrightLabel"}) {
          labels.push_back(XRCCTRL(about, name, wxStaticText)->GetLabelText());
        }
        labels.push_back(XRCCTRL(about, "websiteLabel", wxHyperlinkCtrl)->GetURL());
        auto* text = XRCCTRL(about, "licenseTextBox", wxTextCtrl);
        license = text->GetValue();
        // A text box that was just filled can be left with its cursor at the end; position 0 means
        // the licence is shown from its beginning.
        firstVisible = text->GetInsertionPoint();
        about.EndModal(wxID_OK);
      },
      "About");
  postEvent<EVT_SHOW_ABOUT>();
  ASSERT_TRUE(pumpUntil([&] { return !labels.empty(); }));
  ASSERT_EQ(labels.size(), 6u);
  EXPECT_EQ(labels[0], wxString::FromUTF8("Remoxa\xC2\xAE Manager"));
  EXPECT_EQ(labels[1], "Manager Version 3.1.39.4");
  EXPECT_EQ(labels[2], "X Session: wayland, GDK on x11");
  EXPECT_EQ(labels[3], "X Desktop: openbox");
  EXPECT_FALSE(labels[4].empty());
  EXPECT_TRUE(labels[5].StartsWith("https://"));
  EXPECT_FALSE(license.empty());
  EXPECT_EQ(firstVisible, 0);
}

TEST_F(WindowCommands, TheLicenceIsShownInParagraphsThatTheBoxWraps) {
  open();
  wxString license;
  wxPoint paragraphStart;
  wxPoint paragraphEnd;
  int boxWidth = 0;
  whenModalOpens<wxDialog>(
      [&](wxDialog& about) {
        auto* text = XRCCTRL(about, "licenseTextBox", wxTextCtrl);
        license = text->GetValue();
        // The coordinates have to be taken while the box is laid out on the screen. Between
        // `start` and `end` the text has no line feed, so any difference in row between the two
        // positions comes from wrapping.
        const long start = license.Find("Please read");
        const long end = license.find('\n', start);
        paragraphStart = text->PositionToCoords(start);
        paragraphEnd = text->PositionToCoords(end - 1);
        boxWidth = text->GetClientSize().x;
        about.EndModal(wxID_OK);
      },
      "About");
  postEvent<EVT_SHOW_ABOUT>();
  ASSERT_TRUE(pumpUntil([&] { return !license.empty(); }));
  // A line of the text ends where its paragraph, heading or list item ends, never inside a
  // sentence: the box alone decides where a paragraph breaks.
  for (const wxString& line : wxSplit(license, '\n', '\0')) {
    // A heading is a line that upper-casing does not change. The empty line is tested first below,
    // because Last() needs at least one character.
    const bool heading = line.Upper() == line;
    EXPECT_TRUE(line.empty() || heading || wxString(".:;").Contains(line.Last())) << line;
  }
  // The box wraps the paragraph onto lines of its own width.
  EXPECT_GT(paragraphEnd.y, paragraphStart.y);
  // The paragraph's last character lies within the visible width, so there is nothing to scroll
  // sideways to.
  EXPECT_LT(paragraphEnd.x, boxWidth);
}

TEST_F(WindowCommands, TheExitClosesAnOpenRenamePromptWithoutPostingWhatWasTyped) {
  open();
  hubWithGroupAndDevice(4, 2, 1);
  EventRecorder<EVT_RENAME_HUB> renames;
  focus(hubItem());
  // Starts as true so that the test fails if the prompt never opens.
  bool readyWhileOpen = true;
  whenModalOpens<wxTextEntryDialog>([&](wxTextEntryDialog& prompt) {
    prompt.SetValue("half typed");
    // The handler does not end the dialog itself. Asking the controller whether it can stop is
    // what gets the prompt closed, and the answer is no until the command that opened it has
    // returned.
    readyWhileOpen = controller->readyToStop();
  });
  choose("renameServerMenuItem");
  EXPECT_FALSE(readyWhileOpen) << "the exit waits for the prompt";
  EXPECT_TRUE(controller->readyToStop());
  EXPECT_TRUE(renames.payloads.empty());
}

TEST_F(WindowCommands, TheKeyPasswordPromptIsMaskedAndParentless) {
  // This test does not call open(): the prompt has to work with no main window to belong to.
  const struct {
    const char* typed;
    int ending;
    const char* answer;
  } rows[] = {{"key secret", wxID_OK, "key secret"}, {"typed", wxID_CANCEL, ""}};
  for (const auto& row : rows) {
    bool masked = false;
    bool parentless = false;
    wxString message;
    whenModalOpens<wxPasswordEntryDialog>([&](wxPasswordEntryDialog& prompt) {
      parentless = prompt.GetParent() == nullptr;
      message = textsOf(prompt).Trim();
      for (wxWindow* child : prompt.GetChildren()) {
        if (auto* field = dynamic_cast<wxTextCtrl*>(child)) {
          masked = field->HasFlag(wxTE_PASSWORD);
          // Typed into the field and not given to the dialog as its value, so the answer is right
          // only if the dialog's own OK handling reads the field.
          field->SetValue(row.typed);
        }
      }
      if (row.ending == wxID_OK) {
        wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
        ok.SetEventObject(&prompt);
        prompt.ProcessWindowEvent(ok);
      } else {
        prompt.EndModal(wxID_CANCEL);
      }
    });
    // The call returns when the dialog closes. After a cancel it gives an empty text, even though
    // "typed" was in the field.
    EXPECT_EQ(askKeyPassword("Enter the SSL certificate password:"), row.answer);
    EXPECT_TRUE(masked);
    EXPECT_TRUE(parentless);
    EXPECT_EQ(message, "Enter the SSL certificate password:");
  }
}
