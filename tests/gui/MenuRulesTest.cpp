// The context menus' rules as tables: which label and state each item gets by the item's
// state, the hub's firmware, the automatic-use rules and the client driver; the hub's web
// address; what the local-name prompts start with; the About box's session lines.
#include <gtest/gtest.h>

#include "gui/AboutController.h"
#include "gui/LocalNameRules.h"
#include "gui/MenuRules.h"

// Calls rule functions with plain values and compares what they return, so no application object
// or window is needed. The larger rule sets are tables whose rows put the inputs first and the
// expected results after them; a loop feeds each row to the rule and checks every result. The
// checks are EXPECT macros, so one failing row does not stop the rows after it, and the row's
// inputs are streamed into the message to tell which one failed. The name and About rules have few
// cases and are called directly.
TEST(MenuRules, GroupPowerCycleNeedsFirmwareAbove420) {
  const struct {
    std::uint8_t major, minor, revision;
    bool cycles;
  } rows[] = {
      {4, 2, 0, false}, {4, 2, 1, true},  {4, 3, 0, true},  {5, 0, 0, true},
      {4, 1, 9, false}, {3, 9, 9, false}, {0, 0, 0, false}, {4, 0, 5, false},
  };
  // The parts count in order, major first: 5.0.0 passes although its minor and revision are lower
  // than those of 4.2.1, while 4.1.9 fails because its minor decides before the revision is looked
  // at.
  for (const auto& row : rows) {
    // The casts to int below make the parts print as numbers; a std::uint8_t would be streamed as
    // a character.
    EXPECT_EQ(firmwareCyclesGroupPower(row.major, row.minor, row.revision), row.cycles)
        << int(row.major) << "." << int(row.minor) << "." << int(row.revision);
  }
}

// In state 1 the use item offers to connect; in state 2 it offers to disconnect when the group is
// ours, and is a disabled "in use" entry when it is not. Rules change whether the item is enabled,
// not its label.
TEST(MenuRules, GroupMenuByStateAndRules) {
  const struct {
    std::uint8_t state;
    // Rows are filled by position, and these five flags share a type, so a swapped pair still
    // compiles and merely tests another case.
    bool ours, groupRule, hubRule, allRule, cycles;
    const char* useLabel;
    bool useEnabled;
    const char* autoLabel;
  } rows[] = {
      {1, false, false, false, false, true, "CONNECT_ONCE_GROUP_MENUITEM", true,
       "ENABLE_AUTOCONNECT_GROUP_MENUITEM"},
      {2, true, false, false, false, false, "DISCONNECT_GROUP_MENUITEM", true,
       "ENABLE_AUTOCONNECT_GROUP_MENUITEM"},
      {2, false, false, false, false, false, "GROUP_IN_USE_MENU_ITEM", false,
       "ENABLE_AUTOCONNECT_GROUP_MENUITEM"},
      // Any rule on takes the use item away; only the group's own rule names the other item.
      {1, false, true, false, false, false, "CONNECT_ONCE_GROUP_MENUITEM", false,
       "DISABLE_AUTOCONNECT_GROUP_MENUITEM"},
      {1, false, false, true, false, false, "CONNECT_ONCE_GROUP_MENUITEM", false,
       "ENABLE_AUTOCONNECT_GROUP_MENUITEM"},
      {1, false, false, false, true, false, "CONNECT_ONCE_GROUP_MENUITEM", false,
       "ENABLE_AUTOCONNECT_GROUP_MENUITEM"},
      {2, true, true, false, false, false, "DISCONNECT_GROUP_MENUITEM", false,
       "DISABLE_AUTOCONNECT_GROUP_MENUITEM"},
      // A group that is not available keeps the label it had.
      {0, false, false, false, false, false, "", true, "ENABLE_AUTOCONNECT_GROUP_MENUITEM"},
  };
  for (const auto& row : rows) {
    // Built anew for each row, so no fact carries over from the row before.
    GroupMenuFacts facts;
    facts.state = row.state;
    facts.usedByThisClient = row.ours;
    facts.groupRuleOn = row.groupRule;
    facts.hubRuleOn = row.hubRule;
    facts.allRuleOn = row.allRule;
    facts.hubCyclesPower = row.cycles;
    const GroupMenuLook look = groupMenuLook(facts);
    // The trace lasts until the end of the loop body and is added to a failure of any of the four
    // checks below.
    SCOPED_TRACE(testing::Message() << "state " << int(row.state) << " ours " << row.ours
                                    << " rules " << row.groupRule << row.hubRule << row.allRule);
    EXPECT_EQ(look.useLabel, row.useLabel);
    EXPECT_EQ(look.useEnabled, row.useEnabled);
    EXPECT_EQ(look.autoConnectLabel, row.autoLabel);
    EXPECT_EQ(look.powerCycleEnabled, row.cycles);
  }
}

// The group decides first: while it is free, the device's use item carries the group's connect
// label. Once the group is ours, the device's own state chooses, 1 giving "use" and 2 "stop
// using".
TEST(MenuRules, DeviceMenuByGroupDeviceAndDriver) {
  const struct {
    std::uint8_t groupState;
    bool groupOurs;
    std::uint8_t deviceState;
    // The driver version is signed because -1 occurs as a value; it fails the "above 2" test like
    // any low version, so the port item is not offered.
    std::int32_t virtualPort, driver;
    bool wanted, assigned;
    const char* useLabel;
    bool useEnabled, offered;
    const char* portLabel;
    bool portEnabled;
  } rows[] = {
      {1, false, 1, 0, 3, true, false, "CONNECT_ONCE_GROUP_MENUITEM", true, true,
       "ASSIGN_VIRTUAL_PORT_DEVICE_MENU_ITEM", false},
      {2, false, 2, 0, 3, true, false, "DEVICE_IN_USE_MENU_ITEM", false, true,
       "ASSIGN_VIRTUAL_PORT_DEVICE_MENU_ITEM", false},
      {2, true, 2, 5, 3, true, false, "STOP_USING_MENU_ITEM", true, true,
       "ASSIGN_VIRTUAL_PORT_DEVICE_MENU_ITEM", true},
      {2, true, 2, 0, 3, true, false, "STOP_USING_MENU_ITEM", true, true,
       "ASSIGN_VIRTUAL_PORT_DEVICE_MENU_ITEM", false},
      {2, true, 1, 5, 3, true, false, "USE_MENU_ITEM", true, true,
       "ASSIGN_VIRTUAL_PORT_DEVICE_MENU_ITEM", false},
      {1, false, 1, 0, 3, true, true, "CONNECT_ONCE_GROUP_MENUITEM", true, true,
       "UNASSIGN_VIRTUAL_PORT_DEVICE_MENU_ITEM", true},
      // The item is offered only with a driver above version 2 and the setting on.
      {2, true, 2, 5, 2, true, true, "STOP_USING_MENU_ITEM", true, false,
       "UNASSIGN_VIRTUAL_PORT_DEVICE_MENU_ITEM", false},
      {2, true, 2, 5, -1, true, false, "STOP_USING_MENU_ITEM", true, false,
       "ASSIGN_VIRTUAL_PORT_DEVICE_MENU_ITEM", false},
      {2, true, 2, 5, 3, false, false, "STOP_USING_MENU_ITEM", true, false,
       "ASSIGN_VIRTUAL_PORT_DEVICE_MENU_ITEM", false},
      {0, false, 0, 0, 3, true, false, "CONNECT_ONCE_GROUP_MENUITEM", true, true,
       "ASSIGN_VIRTUAL_PORT_DEVICE_MENU_ITEM", false},
  };
  for (const auto& row : rows) {
    DeviceMenuFacts facts;
    facts.groupState = row.groupState;
    facts.groupUsedByThisClient = row.groupOurs;
    facts.deviceState = row.deviceState;
    facts.virtualPort = row.virtualPort;
    facts.driverVersion = row.driver;
    facts.assignItemWanted = row.wanted;
    facts.hasAssignedPort = row.assigned;
    const DeviceMenuLook look = deviceMenuLook(facts);
    SCOPED_TRACE(testing::Message() << "group " << int(row.groupState) << row.groupOurs
                                    << " device " << int(row.deviceState) << " port "
                                    << row.virtualPort << " driver " << row.driver);
    EXPECT_EQ(look.useLabel, row.useLabel);
    EXPECT_EQ(look.useEnabled, row.useEnabled);
    EXPECT_EQ(look.offerVirtualPort, row.offered);
    EXPECT_EQ(look.virtualPortLabel, row.portLabel);
    // An offered port item is enabled in two cases: a port is already assigned, even with the
    // device free, or the device is in use by us with a nonzero virtual port. Port 5 with device
    // state 2 enables it; port 0, or port 5 with device state 1, does not. When the item is not
    // offered it is disabled too, even with an assigned port.
    EXPECT_EQ(look.virtualPortEnabled, row.portEnabled);
  }
}

// A colon marks an IPv6 address, which goes into brackets. Its zone, from the "%" on, is either
// cut off or kept with the "%" escaped as "%25", as a URL needs. The whole text is compared,
// closing slash included.
TEST(MenuRules, HubWebAddress) {
  const struct {
    const char* address;
    bool strip;
    const char* web;
  } rows[] = {
      {"192.168.1.20", true, "https://192.168.1.20/"},
      {"192.168.1.20", false, "https://192.168.1.20/"},
      {"hub.local", true, "https://hub.local/"},
      {"fe80::1%eth0", true, "https://[fe80::1]"},
      {"fe80::1%eth0", false, "https://[fe80::1%25eth0]/"},
      {"2001:db8::5", true, "https://[2001:db8::5]/"},
      {"2001:db8::5", false, "https://[2001:db8::5]/"},
      // A name with "%" but no ":" is no IPv6 address: nothing is cut.
      {"odd%name", true, "https://odd%name/"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(hubWebAddress(row.address, row.strip), row.web) << row.address << " " << row.strip;
  }
}

TEST(LocalNameRules, PromptsStartWithTheStoredNameOrWhatTheItemShows) {
  EXPECT_EQ(initialHubName("", "Demo Hub"), "Demo Hub");
  EXPECT_EQ(initialHubName("Lab", "Demo Hub"), "Lab");
  // Devices fall through three names, taking the first that is not empty: stored, local, then
  // product.
  EXPECT_EQ(initialDeviceName("Mine", "Local", "Stick"), "Mine");
  EXPECT_EQ(initialDeviceName("", "Local", "Stick"), "Local");
  EXPECT_EQ(initialDeviceName("", "", "Stick"), "Stick");
  // Groups differ from devices: the local name only decides which of the other two is used and is
  // not itself returned. With "Local" present the stored name comes back even when empty; without
  // it the nickname wins over "Stored".
  EXPECT_EQ(initialGroupName("Stored", "Local", "Nick"), "Stored");
  EXPECT_EQ(initialGroupName("", "Local", "Nick"), "") << "a stored empty name is offered";
  EXPECT_EQ(initialGroupName("Stored", "", "Nick"), "Nick");
}

// The values are passed in as optionals, with nullopt for an absent one, so the result does not
// depend on the desktop the test runs on.
TEST(AboutLines, SessionAndDesktopFromTheEnvironment) {
  EXPECT_EQ(AboutController::displayServerLine(wxString("wayland"), wxString("x11")),
            "X Session: wayland, GDK on x11");
  EXPECT_EQ(AboutController::displayServerLine(std::nullopt, std::nullopt), "X Session: Unknown");
  // Without a second value the "GDK on" part is dropped, comma included.
  EXPECT_EQ(AboutController::displayServerLine(wxString("x11"), std::nullopt), "X Session: x11");
  // The first desktop value wins when both are present; the second is only a fallback.
  EXPECT_EQ(AboutController::desktopLine(wxString("GNOME"), wxString("ubuntu")), "X Desktop: GNOME");
  EXPECT_EQ(AboutController::desktopLine(std::nullopt, wxString("ubuntu")), "X Desktop: ubuntu");
  EXPECT_EQ(AboutController::desktopLine(std::nullopt, std::nullopt), "X Desktop: Unknown");
}
