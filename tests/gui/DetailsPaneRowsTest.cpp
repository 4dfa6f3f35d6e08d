// The rows of the details pane: the summary of the root, a hub, a group and a device.
#include <gtest/gtest.h>

#include "core/ConnectionEvent.h"
#include "core/DeviceEvent.h"
#include "core/GroupEvent.h"
#include "core/Language.h"
#include "gui/DetailsPaneRows.h"

// Found by the test framework next to the type, so outside the file's own namespace.
void PrintTo(const PaneRow& row, std::ostream* out) {
  *out << "[" << row.label.utf8_string() << "|" << row.value.utf8_string() << "|"
       << static_cast<int>(row.colour) << "]";
}

namespace {

using Colour = PaneRow::Colour;
using Rows = std::vector<PaneRow>;

class DetailsPaneRows : public testing::Test {
 protected:
  void SetUp() override { setLanguage("EN-US"); }
};

ConnectionEvent hub() {
  ConnectionEvent hub;
  hub.state = CONN_STATE_ACTIVE;
  hub.secure = true;
  hub.serverName = "hub1.local";
  hub.modelName = "RX-8";
  hub.serverSerial = "S1";
  hub.port = 18574;
  hub.serverMajor = 4;
  hub.serverMinor = 2;
  hub.serverRevision = 1;
  return hub;
}

DeviceEvent device() {
  DeviceEvent device;
  device.vendor = "Acme & Sons";
  device.product = "Stick";
  device.idVendor = 0x1209;
  device.idProduct = 0xab;
  device.address = 11;
  device.deviceSerial = "SN9";
  device.portOnHub = 3;
  device.state = 1;
  device.speed = 2;
  return device;
}

}  // namespace

TEST_F(DetailsPaneRows, TheSummaryCountsTheHubsByStateText) {
  SummaryFacts facts;
  facts.hubsByState = {{"Active (secure)", 2}, {"Unable to connect", 1}};
  EXPECT_EQ(summaryRows(facts), (Rows{{"Remoxa", ""},
                                      {"Manager", "Version 3.1.39.4"},
                                      {"Client ID", "<UNKNOWN>"},
                                      {"", ""},
                                      {"Connection", "Summary"},
                                      {"2", "Active (secure)"},
                                      {"1", "Unable to connect"}}));
  facts.runningAsService = true;
  facts.serviceVersion = "3.1.39.4";
  facts.clientId = "desk";
  facts.hubsByState.clear();
  for (int i = 0; i < 20; ++i) facts.hubsByState[wxString::Format("state %02d", i)] = 1;
  const Rows rows = summaryRows(facts);
  ASSERT_EQ(rows.size(), 15u) << "rows past the pane's last are left out";
  EXPECT_EQ(rows[0], (PaneRow{"Remoxa", "HEADLESS"}));
  EXPECT_EQ(rows[2], (PaneRow{"Headless", "Version 3.1.39.4"}));
  EXPECT_EQ(rows[3], (PaneRow{"Client ID", "desk"}));
  EXPECT_EQ(rows[5], (PaneRow{"Connection", "Summary"}));
  EXPECT_EQ(rows[6], (PaneRow{"1", "state 00"}));
}

TEST_F(DetailsPaneRows, AHubShowsItsStateInColourAndItsVersion) {
  ConnectionEvent withName = hub();
  withName.localName = "Bench";
  withName.buildstring = "4.2.1-rc2 (Jan 1 2026)";
  EXPECT_EQ(hubRows(withName, "10.0.0.7"), (Rows{{"State:", "Active (secure)", Colour::Green},
                                                 {"", ""},
                                                 {"Name:", "hub1.local"},
                                                 {"Local Name:", "Bench"},
                                                 {"Model:", "RX-8"},
                                                 {"Version:", "4.2.1-rc2"},
                                                 {"Address:", "10.0.0.7"},
                                                 {"TLS port:", "18574"},
                                                 {"Serial:", "S1"}}));
  ConnectionEvent plain = hub();
  const Rows rows = hubRows(plain, "hub1.local");
  EXPECT_EQ(rows[3], (PaneRow{"Model:", "RX-8"}));
  EXPECT_EQ(rows[4], (PaneRow{"Version:", "4.2.1"}));
  EXPECT_EQ(rows[7], (PaneRow{"Serial:", "S1"}));
  plain.serverMajor = 0;
  EXPECT_EQ(hubRows(plain, "")[4], (PaneRow{"Version:", ""}));

  struct ColourCase {
    std::int32_t state;
    Colour colour;
  };
  for (const ColourCase& c :
       {ColourCase{CONN_STATE_ACTIVE, Colour::Green}, ColourCase{CONN_STATE_WAITING, Colour::Black},
        ColourCase{CONN_STATE_CONNECTING, Colour::Black},
        ColourCase{CONN_STATE_AUTHENTICATING, Colour::Black},
        ColourCase{CONN_STATE_CLOSED, Colour::Red}, ColourCase{CONN_STATE_FAILED, Colour::Red}}) {
    ConnectionEvent state = hub();
    state.state = c.state;
    EXPECT_EQ(hubRows(state, "")[0].colour, c.colour) << c.state;
  }
}

TEST_F(DetailsPaneRows, AGroupSaysWhoUsesItAndWhetherItIsBlocked) {
  GroupEvent group;
  group.group = 2;
  group.nickname = "Desk";
  group.state = 1;
  EXPECT_EQ(groupRows(group), (Rows{{"Group No:", "2"},
                                    {"Group Name:", "Desk"},
                                    {"Status:", "No one is using this group"}}));
  group.state = 2;
  group.connectionUUID[0] = 1;
  group.clientId = "alice";
  group.boundClientHostname = "lab-pc";
  group.boundConnectionIp = {10, 0, 0, 9};
  group.localName = "Mine";
  group.extFlags = 1;
  EXPECT_EQ(groupRows(group),
            (Rows{{"Group No:", "2"},
                  {"Group Name:", "Desk"},
                  {"Local Name:", "Mine"},
                  {"Status:", "being used by:\nuser: alice\nhost: lab-pc\nIP: 10.0.0.9"},
                  {"Alert:", "Temporarily blocked", Colour::Red}}));
  group.hideClientInfo = true;
  EXPECT_EQ(groupRows(group)[3].value, "In use elsewhere");
  group.boundConnectionUUID = group.connectionUUID;
  EXPECT_EQ(groupRows(group)[3].value, "You are using this group");
}

TEST_F(DetailsPaneRows, ADeviceShowsItsSpeedAndPathAsItsUseAndHubAllow) {
  const Rows free = deviceRows(device(), "", true, false);
  EXPECT_EQ(free, (Rows{{"Vendor:", "Acme & Sons"},
                        {"Product:", "Stick"},
                        {"Vendor ID:", "0x1209"},
                        {"Product ID:", "0x00AB"},
                        {"Address:", "11"},
                        {"Serial:", "SN9"},
                        {"Port on Hub:", "3"},
                        {"Status:", "No one is using this device"},
                        {"Speed:", "High"}}));
  EXPECT_EQ(deviceRows(device(), "", false, false).size(), 8u) << "a hub before 4.1.7";

  DeviceEvent mine = device();
  mine.state = 2;
  mine.localName = "Backup";
  const Rows used = deviceRows(mine, "3-1", false, true);
  ASSERT_EQ(used.size(), 12u);
  EXPECT_EQ(used[2], (PaneRow{"Local Name:", "Backup"}));
  EXPECT_EQ(used[8], (PaneRow{"Status:", "You are using this device"}));
  EXPECT_EQ(used[9], (PaneRow{"Speed:", "High"})) << "known whatever the hub's version";
  EXPECT_EQ(used[10], (PaneRow{"USB Path:", "3-1"}));
  EXPECT_EQ(used[11], (PaneRow{"Alert:", "Temporarily blocked", Colour::Red}));

  DeviceEvent theirs = device();
  theirs.state = 2;
  theirs.connectionUUID[0] = 1;
  theirs.clientId = "bob";
  theirs.boundConnectionIp6 = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
  const Rows elsewhere = deviceRows(theirs, "ignored", false, false);
  EXPECT_EQ(elsewhere.back(), (PaneRow{"Status:", "being used by:\nUser: bob\nIP: fe80::2\n"}));

  struct SpeedCase {
    int speed;
    const char* text;
  };
  for (const SpeedCase& c : {SpeedCase{-1, "Unknown"}, SpeedCase{0, "Low"}, SpeedCase{1, "Full"},
                             SpeedCase{2, "High"}, SpeedCase{3, "SuperSpeed"},
                             SpeedCase{4, "SuperSpeed Plus"}, SpeedCase{9, "SuperSpeed Plus"}}) {
    EXPECT_EQ(speedText(c.speed), c.text) << c.speed;
  }
}

TEST_F(DetailsPaneRows, HubsReportOthersDeviceSpeedFrom4_1_7) {
  struct Case {
    int major, minor, revision;
    bool reports;
  };
  for (const Case& c : {Case{4, 1, 6, false}, Case{4, 1, 7, true}, Case{4, 0, 9, false},
                        Case{4, 2, 0, true}, Case{5, 0, 0, true}, Case{3, 9, 9, false}}) {
    ConnectionEvent version = hub();
    version.serverMajor = static_cast<std::uint8_t>(c.major);
    version.serverMinor = static_cast<std::uint8_t>(c.minor);
    version.serverRevision = static_cast<std::uint8_t>(c.revision);
    EXPECT_EQ(hubReportsSpeed(version), c.reports)
        << c.major << "." << c.minor << "." << c.revision;
  }
}
