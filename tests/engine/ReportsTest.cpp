// The text reports as their readers see them: the device list (plain, detailed and as JSON),
// the hub, device and group reports, and the speed and port texts. The engine is built but
// not started: the reports need only its records, its settings and the client driver.
#include <gtest/gtest.h>
#include <wx/arrstr.h>
#include <wx/log.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <regex>
#include <string>

#include "core/TextHelpers.h"
#include "engine/CommandLine.h"
#include "engine/HubNames.h"
#include "engine/LocalApplication.h"
#include "testbed/support/TempDir.h"
#include "tests/support/FakeClientDriver.h"

namespace {

constexpr std::uint16_t kUnnamedHub = 1;
constexpr std::uint16_t kNamedHub = 2;
constexpr std::uint8_t kFree = 1;
constexpr std::uint8_t kInUse = 2;

std::array<std::uint8_t, 16> filledId(std::uint8_t value) {
  std::array<std::uint8_t, 16> bytes{};
  bytes.fill(value);
  return bytes;
}

// This client's connection is 0x11 on every hub; another client is 0x22.
constexpr std::uint8_t kUs = 0x11;
constexpr std::uint8_t kOther = 0x22;

// The engine with the connection manager's peer facts replaced, as a started engine would
// have them for live connections.
class ReportingEngine : public LocalApplication {
 public:
  wxString getConnectionIpAsString(std::uint16_t connectionId) override {
    return peerAddresses[connectionId];
  }
  wxString getSslPeerInfoString(std::uint16_t connectionId) override {
    return peerCertificates[connectionId];
  }
  std::map<std::uint16_t, wxString> peerAddresses;
  std::map<std::uint16_t, wxString> peerCertificates;
};

ConnectionEvent hubSnapshot(std::uint16_t connectionId, const wxString& serverName,
                            const wxString& serial) {
  ConnectionEvent hub;
  hub.connectionId = connectionId;
  hub.serverName = serverName;
  hub.serverSerial = serial;
  hub.state = CONN_STATE_ACTIVE;
  return hub;
}

GroupEvent groupSnapshot(std::uint16_t connectionId, std::uint8_t number, std::uint32_t portmask) {
  GroupEvent group;
  group.connectionId = connectionId;
  group.group = number;
  group.state = kFree;
  group.portmask = portmask;
  group.connectionUUID = filledId(kUs);
  return group;
}

DeviceEvent deviceSnapshot(std::uint16_t connectionId, std::uint8_t group, std::uint32_t address) {
  DeviceEvent device;
  device.connectionId = connectionId;
  device.group = group;
  device.address = address;
  device.state = kFree;
  device.connectionUUID = filledId(kUs);
  return device;
}

// Marks the item as held by a client: this one when `by` is kUs.
template <typename Item>
void holdBy(Item& item, std::uint8_t by, const wxString& clientId) {
  item.state = kInUse;
  item.boundConnectionUUID = filledId(by);
  item.clientId = clientId;
}

class Reports : public testing::Test {
 protected:
  Reports() {
    CommandLine line;
    line.configPath = directory.file("rmxu.ini");
    engine.useCommandLine(line);
    const wxLogNull quiet;
    engine.initializeAndLoadConfig();
    engine.clientDriverSlot() = &driver;
  }
  ~Reports() override { engine.clientDriverSlot() = nullptr; }

  // Hub 1 has no server name yet: a free group (ports 1 and 3) with a free device, a group
  // (port 32 only) another client holds with two devices, one showing who and one hiding it,
  // and a group (no ports) with a device this client holds but has not finished using, plus
  // a device of no group. Hub 2 is named and encrypted, with a device this client uses.
  void fillRecords() {
    ConnectionRecords& records = engine.connectionRecords();
    ConnectionEvent unnamed = hubSnapshot(kUnnamedHub, "", "HUB1");
    unnamed.localName = "Desk";
    unnamed.modelName = "RX-4";
    unnamed.serverMajor = 4;
    unnamed.serverMinor = 2;
    unnamed.serverRevision = 11;
    unnamed.host = "10.0.0.9";
    unnamed.port = 9400;
    unnamed.interfaceName = "eth0";
    ASSERT_TRUE(records.applyConnection(unnamed));
    engine.peerAddresses[kUnnamedHub] = "10.0.0.9";

    GroupEvent printers = groupSnapshot(kUnnamedHub, 1, 5);
    printers.nickname = "Printers";
    records.applyGroup(printers);
    GroupEvent lab = groupSnapshot(kUnnamedHub, 2, 0x80000000u);
    lab.localName = "Lab";
    holdBy(lab, kOther, "c9");
    lab.boundConnectionIp = {192, 168, 1, 2};
    lab.boundClientHostname = "pc-9";
    records.applyGroup(lab);
    GroupEvent ours = groupSnapshot(kUnnamedHub, 3, 0);
    holdBy(ours, kUs, "me");
    ours.state = kFree;  // the group report does not look at the state
    records.applyGroup(ours);

    DeviceEvent scanner = deviceSnapshot(kUnnamedHub, 1, 65537);
    scanner.vendor = "ACME";
    scanner.product = "Scanner  ";
    scanner.idVendor = 0x04b8;
    scanner.idProduct = 0x0e03;
    scanner.deviceSerial = "S1";
    scanner.portOnHub = 1;
    scanner.speed = 2;
    records.applyDevice(scanner);
    DeviceEvent camera = deviceSnapshot(kUnnamedHub, 2, 65538);
    camera.nickname = "Cam";
    camera.vendor = "V";
    camera.product = "Camera";
    camera.idVendor = 1;
    camera.idProduct = 2;
    camera.portOnHub = 2;
    camera.speed = 3;
    holdBy(camera, kOther, "c9");
    camera.boundConnectionIp6 = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    records.applyDevice(camera);
    DeviceEvent hidden = deviceSnapshot(kUnnamedHub, 2, 65539);
    hidden.product = " \t ";
    hidden.idVendor = 0x1A2B;
    hidden.idProduct = 0x00FF;
    hidden.portOnHub = 3;
    hidden.speed = -1;
    holdBy(hidden, kOther, "c9");
    hidden.hideClientInfo = true;
    records.applyDevice(hidden);
    DeviceEvent pending = deviceSnapshot(kUnnamedHub, 3, 65540);
    pending.nickname = "Mine";
    pending.localName = "My disk";
    pending.vendor = "ACME";
    pending.product = "Disk";
    pending.idVendor = 0x04b8;
    pending.idProduct = 0x0e03;
    pending.deviceSerial = "D4";
    pending.portOnHub = 4;
    pending.speed = 0;
    holdBy(pending, kUs, "me");
    pending.state = kFree;
    pending.boundConnectionIp = {10, 0, 0, 2};
    pending.boundClientHostname = "me-pc";
    records.applyDevice(pending);
    driver.usbPaths[{65540, kUnnamedHub}] = "9-9";
    records.applyDevice(deviceSnapshot(kUnnamedHub, 9, 65541));

    ConnectionEvent named = hubSnapshot(kNamedHub, "Lab Hub", "HUB2");
    named.modelName = "RX-8";
    named.buildstring = "b42";
    named.secure = true;
    named.host = "hub.local";
    named.port = 9401;
    ASSERT_TRUE(records.applyConnection(named));
    engine.peerAddresses[kNamedHub] = "10.0.0.7";
    engine.peerCertificates[kNamedHub] = "CN=hub";
    GroupEvent office = groupSnapshot(kNamedHub, 1, 3);
    office.nickname = "Office";
    records.applyGroup(office);
    DeviceEvent disk = deviceSnapshot(kNamedHub, 1, 70000);
    disk.vendor = "V2";
    disk.product = "Disk";
    disk.idVendor = 0x0781;
    disk.idProduct = 0x5581;
    disk.portOnHub = 7;
    disk.speed = 5;
    holdBy(disk, kUs, "me");
    records.applyDevice(disk);
    driver.usbPaths[{70000, kNamedHub}] = "3-1.2";
  }

  // "/AutoShare/All" on, hub 2 and group 1 of hub 1 with rules of their own.
  void turnRulesOn() {
    engine.configWriteString("/AutoShare/All", "1");
    engine.configWriteString("/AutoShare/HUB2", "1");
    engine.configWriteString("/AutoConnect/HUB1.1", "1");
  }

  TempDir directory;
  ReportingEngine engine;
  FakeClientDriver driver;
};

const char* const kUnnamedHubReport =
    "NAME: \n"
    "LOCALNAME: Desk\n"
    "MODEL: RX-4\n"
    "VERSION: 4.2.11\n"
    "STATE: Active (unencrypted)\n"
    "ADDRESS: 10.0.0.9 (10.0.0.9)\n"
    "PORT: 9400\n"
    "CONNECTED FOR: \n"
    "CONNECTION ID: 1\n"
    "INTERFACE: eth0\n"
    "SERIAL NUMBER: \n"
    "AUTOCONNECT: inherited\n";

const char* const kNamedHubReport =
    "NAME: Lab Hub\n"
    "MODEL: RX-8\n"
    "VERSION: b42\n"
    "STATE: Active (secure)\n"
    "ADDRESS: hub.local (CN=hub) (10.0.0.7)\n"
    "PORT: 9401\n"
    "CONNECTED FOR: \n"
    "CONNECTION ID: 2\n"
    "INTERFACE: \n"
    "SERIAL NUMBER: \n"
    "AUTOCONNECT: enabled\n";

struct ItemReport {
  std::uint32_t number;
  std::uint16_t connectionId;
  const char* text;
};

// With the rules of turnRulesOn.
const ItemReport kGroupReports[] = {
    {1, kUnnamedHub,
     "ADDRESS: 4294967297\n"
     "GROUP: 1\n"
     "NAME: Printers\n"
     "PORTS: 1 3\n"
     "AUTOCONNECT: enabled\n"
     "IN USE BY: NO ONE\n"},
    {2, kUnnamedHub,
     "ADDRESS: 4294967298\n"
     "GROUP: 2\n"
     "LOCALNAME: Lab\n"
     "PORTS: 32\n"
     "AUTOCONNECT: inherited\n"
     "IN USE BY: c9 AT 192.168.1.2 (pc-9)\n"},
    {3, kUnnamedHub,
     "ADDRESS: 4294967299\n"
     "GROUP: 3\n"
     "PORTS: \n"
     "AUTOCONNECT: inherited\n"
     "IN USE BY: YOU\n"},
    {1, kNamedHub,
     "ADDRESS: Lab Hub.1\n"
     "GROUP: 1\n"
     "NAME: Office\n"
     "PORTS: 1 2\n"
     "AUTOCONNECT: inherited\n"
     "IN USE BY: NO ONE\n"},
};

const ItemReport kDeviceReports[] = {
    {65537, kUnnamedHub,
     "ADDRESS: 4295032833\n"
     "VENDOR: ACME\n"
     "VENDOR ID: 0x04b8\n"
     "PRODUCT: Scanner  \n"
     "PRODUCT ID: 0x0e03\n"
     "SERIAL: S1\n"
     "PORT ON HUB: 1\n"
     "AUTOCONNECT: inherited\n"
     "IN USE BY: NO ONE\n"
     "SPEED: HIGH\n"},
    {65538, kUnnamedHub,
     "ADDRESS: 4295032834\n"
     "NAME: Cam\n"
     "VENDOR: V\n"
     "VENDOR ID: 0x0001\n"
     "PRODUCT: Camera\n"
     "PRODUCT ID: 0x0002\n"
     "PORT ON HUB: 2\n"
     "AUTOCONNECT: inherited\n"
     "IN USE BY: c9 AT fe80::1\n"
     "SPEED: SUPERSPEED\n"},
    {65539, kUnnamedHub,
     "ADDRESS: 4295032835\n"
     "VENDOR: \n"
     "VENDOR ID: 0x1a2b\n"
     "PRODUCT:    \n"
     "PRODUCT ID: 0x00ff\n"
     "PORT ON HUB: 3\n"
     "AUTOCONNECT: inherited\n"
     "IN USE BY: SOMEONE\n"},
    // Held by this client, but the use is not complete: the report names the holder as for
    // anyone else and asks the driver for no path.
    {65540, kUnnamedHub,
     "ADDRESS: 4295032836\n"
     "NAME: Mine\n"
     "LOCALNAME: My disk\n"
     "VENDOR: ACME\n"
     "VENDOR ID: 0x04b8\n"
     "PRODUCT: Disk\n"
     "PRODUCT ID: 0x0e03\n"
     "SERIAL: D4\n"
     "PORT ON HUB: 4\n"
     "AUTOCONNECT: inherited\n"
     "IN USE BY: me AT 10.0.0.2 (me-pc)\n"
     "SPEED: LOW\n"},
    {70000, kNamedHub,
     "ADDRESS: Lab Hub.70000\n"
     "VENDOR: V2\n"
     "VENDOR ID: 0x0781\n"
     "PRODUCT: Disk\n"
     "PRODUCT ID: 0x5581\n"
     "PORT ON HUB: 7\n"
     "AUTOCONNECT: inherited\n"
     "IN USE BY: YOU\n"
     "USB PATH: 3-1.2\n"
     "SPEED: SUPERSPEED PLUS\n"},
};

TEST_F(Reports, DeviceListShowsMarkersNamesAddressesAndHolders) {
  turnRulesOn();
  fillRecords();
  EXPECT_EQ(engine.listDevices(false),
            "+ \"Desk\" (10.0.0.9:9400)\n"
            "*   Printers (4294967297) \n"
            "+       Scanner (4295032833) \n"
            "+    \"Lab\" (4294967298) (In-use by:c9 at 192.168.1.2)\n"
            "+       Cam (4295032834) (In-use by:c9 at fe80::1)\n"
            "+       1a2b:00ff, s/n:  (4295032835) (In-use by someone)\n"
            "+    (4294967299) (In-use by you)\n"
            "+       Mine \"My disk\" (4295032836) (In-use by you)\n"
            "*Lab Hub (hub.local:9401)\n"
            "+   Office (Lab Hub.1) \n"
            "+       Disk (Lab Hub.70000) (In-use by you)\n");
}

TEST_F(Reports, DeviceListWithoutRulesHasBlankMarkers) {
  fillRecords();
  EXPECT_EQ(engine.listDevices(false),
            "  \"Desk\" (10.0.0.9:9400)\n"
            "    Printers (4294967297) \n"
            "        Scanner (4295032833) \n"
            "     \"Lab\" (4294967298) (In-use by:c9 at 192.168.1.2)\n"
            "        Cam (4295032834) (In-use by:c9 at fe80::1)\n"
            "        1a2b:00ff, s/n:  (4295032835) (In-use by someone)\n"
            "     (4294967299) (In-use by you)\n"
            "        Mine \"My disk\" (4295032836) (In-use by you)\n"
            " Lab Hub (hub.local:9401)\n"
            "    Office (Lab Hub.1) \n"
            "        Disk (Lab Hub.70000) (In-use by you)\n");
  EXPECT_TRUE(engine.hubInfo(kUnnamedHub).Contains("\nAUTOCONNECT: disabled\n"));
  EXPECT_TRUE(engine.groupInfo(1, kUnnamedHub).Contains("\nAUTOCONNECT: disabled\n"));
  EXPECT_TRUE(engine.deviceInfo(65537, kUnnamedHub).Contains("\nAUTOCONNECT: disabled\n"));
}

TEST_F(Reports, HubReportsReadAsExpected) {
  turnRulesOn();
  fillRecords();
  EXPECT_EQ(engine.hubInfo(kUnnamedHub), kUnnamedHubReport);
  EXPECT_EQ(engine.hubInfo(kNamedHub), kNamedHubReport);
}

TEST_F(Reports, GroupReportsReadAsExpected) {
  turnRulesOn();
  fillRecords();
  for (const ItemReport& report : kGroupReports) {
    EXPECT_EQ(engine.groupInfo(static_cast<std::uint8_t>(report.number), report.connectionId),
              report.text)
        << report.connectionId << "." << report.number;
  }
}

TEST_F(Reports, DeviceReportsReadAsExpectedAndKeepTheUsbPath) {
  turnRulesOn();
  fillRecords();
  for (const ItemReport& report : kDeviceReports) {
    EXPECT_EQ(engine.deviceInfo(report.number, report.connectionId), report.text)
        << report.connectionId << "." << report.number;
  }
  // The path found once stays in the record, without the driver.
  driver.usbPaths.clear();
  EXPECT_EQ(engine.deviceInfo(70000, kNamedHub), kDeviceReports[4].text);
  // A device this client holds but has not finished using never gets one.
  std::map<std::uint32_t, wxString> stored;
  engine.connectionRecords().forEach([&](std::uint16_t, const ConnectionState& record) {
    for (const DeviceEvent& device : record.devices) stored[device.address] = device.usbPath;
  });
  EXPECT_EQ(stored[70000], "3-1.2");
  EXPECT_EQ(stored[65540], "");
}

// Every tree line is followed by its report, indented to 2, 6 or 10 blanks, and a blank line.
TEST_F(Reports, DetailedDeviceListIndentsEveryReport) {
  turnRulesOn();
  fillRecords();
  EXPECT_EQ(engine.listDevices(true),
            "+ \"Desk\" (10.0.0.9:9400)\n"
            "  NAME: \n"
            "  LOCALNAME: Desk\n"
            "  MODEL: RX-4\n"
            "  VERSION: 4.2.11\n"
            "  STATE: Active (unencrypted)\n"
            "  ADDRESS: 10.0.0.9 (10.0.0.9)\n"
            "  PORT: 9400\n"
            "  CONNECTED FOR: \n"
            "  CONNECTION ID: 1\n"
            "  INTERFACE: eth0\n"
            "  SERIAL NUMBER: \n"
            "  AUTOCONNECT: inherited\n"
            "\n"
            "*   Printers (4294967297) \n"
            "      ADDRESS: 4294967297\n"
            "      GROUP: 1\n"
            "      NAME: Printers\n"
            "      PORTS: 1 3\n"
            "      AUTOCONNECT: enabled\n"
            "      IN USE BY: NO ONE\n"
            "\n"
            "+       Scanner (4295032833) \n"
            "          ADDRESS: 4295032833\n"
            "          VENDOR: ACME\n"
            "          VENDOR ID: 0x04b8\n"
            "          PRODUCT: Scanner  \n"
            "          PRODUCT ID: 0x0e03\n"
            "          SERIAL: S1\n"
            "          PORT ON HUB: 1\n"
            "          AUTOCONNECT: inherited\n"
            "          IN USE BY: NO ONE\n"
            "          SPEED: HIGH\n"
            "\n"
            "+    \"Lab\" (4294967298) (In-use by:c9 at 192.168.1.2)\n"
            "      ADDRESS: 4294967298\n"
            "      GROUP: 2\n"
            "      LOCALNAME: Lab\n"
            "      PORTS: 32\n"
            "      AUTOCONNECT: inherited\n"
            "      IN USE BY: c9 AT 192.168.1.2 (pc-9)\n"
            "\n"
            "+       Cam (4295032834) (In-use by:c9 at fe80::1)\n"
            "          ADDRESS: 4295032834\n"
            "          NAME: Cam\n"
            "          VENDOR: V\n"
            "          VENDOR ID: 0x0001\n"
            "          PRODUCT: Camera\n"
            "          PRODUCT ID: 0x0002\n"
            "          PORT ON HUB: 2\n"
            "          AUTOCONNECT: inherited\n"
            "          IN USE BY: c9 AT fe80::1\n"
            "          SPEED: SUPERSPEED\n"
            "\n"
            "+       1a2b:00ff, s/n:  (4295032835) (In-use by someone)\n"
            "          ADDRESS: 4295032835\n"
            "          VENDOR: \n"
            "          VENDOR ID: 0x1a2b\n"
            "          PRODUCT:    \n"
            "          PRODUCT ID: 0x00ff\n"
            "          PORT ON HUB: 3\n"
            "          AUTOCONNECT: inherited\n"
            "          IN USE BY: SOMEONE\n"
            "\n"
            "+    (4294967299) (In-use by you)\n"
            "      ADDRESS: 4294967299\n"
            "      GROUP: 3\n"
            "      PORTS: \n"
            "      AUTOCONNECT: inherited\n"
            "      IN USE BY: YOU\n"
            "\n"
            "+       Mine \"My disk\" (4295032836) (In-use by you)\n"
            "          ADDRESS: 4295032836\n"
            "          NAME: Mine\n"
            "          LOCALNAME: My disk\n"
            "          VENDOR: ACME\n"
            "          VENDOR ID: 0x04b8\n"
            "          PRODUCT: Disk\n"
            "          PRODUCT ID: 0x0e03\n"
            "          SERIAL: D4\n"
            "          PORT ON HUB: 4\n"
            "          AUTOCONNECT: inherited\n"
            "          IN USE BY: me AT 10.0.0.2 (me-pc)\n"
            "          SPEED: LOW\n"
            "\n"
            "*Lab Hub (hub.local:9401)\n"
            "  NAME: Lab Hub\n"
            "  MODEL: RX-8\n"
            "  VERSION: b42\n"
            "  STATE: Active (secure)\n"
            "  ADDRESS: hub.local (CN=hub) (10.0.0.7)\n"
            "  PORT: 9401\n"
            "  CONNECTED FOR: \n"
            "  CONNECTION ID: 2\n"
            "  INTERFACE: \n"
            "  SERIAL NUMBER: \n"
            "  AUTOCONNECT: enabled\n"
            "\n"
            "+   Office (Lab Hub.1) \n"
            "      ADDRESS: Lab Hub.1\n"
            "      GROUP: 1\n"
            "      NAME: Office\n"
            "      PORTS: 1 2\n"
            "      AUTOCONNECT: inherited\n"
            "      IN USE BY: NO ONE\n"
            "\n"
            "+       Disk (Lab Hub.70000) (In-use by you)\n"
            "          ADDRESS: Lab Hub.70000\n"
            "          VENDOR: V2\n"
            "          VENDOR ID: 0x0781\n"
            "          PRODUCT: Disk\n"
            "          PRODUCT ID: 0x5581\n"
            "          PORT ON HUB: 7\n"
            "          AUTOCONNECT: inherited\n"
            "          IN USE BY: YOU\n"
            "          USB PATH: 3-1.2\n"
            "          SPEED: SUPERSPEED PLUS\n"
            "\n");
}

TEST_F(Reports, NothingMatchesGivesEmptyReports) {
  EXPECT_EQ(engine.listDevices(false), "");
  EXPECT_EQ(engine.listDevices(true), "");
  EXPECT_EQ(engine.hubInfo(kUnnamedHub), "");
  EXPECT_EQ(engine.deviceInfo(65537, kUnnamedHub), "");
  EXPECT_EQ(engine.groupInfo(1, kUnnamedHub), "");
  fillRecords();
  EXPECT_EQ(engine.hubInfo(7), "");
  EXPECT_EQ(engine.deviceInfo(65537, kNamedHub), "");
  EXPECT_EQ(engine.deviceInfo(1, kUnnamedHub), "");
  EXPECT_EQ(engine.groupInfo(4, kUnnamedHub), "");
  EXPECT_EQ(engine.groupInfo(1, 7), "");
}

TEST_F(Reports, HubThatCameUpShowsItsTimeAndSerial) {
  ConnectionEvent hub = hubSnapshot(kNamedHub, "Lab Hub", "HUB2");
  hub.connectedTime = std::time(nullptr) - 100;
  hub.error = true;
  ASSERT_TRUE(engine.connectionRecords().applyConnection(hub));
  const wxString report = engine.hubInfo(kNamedHub);
  EXPECT_TRUE(report.Contains("STATE: Active (error) (unencrypted)\nADDRESS:  ()\n")) << report;
  EXPECT_TRUE(report.Contains("SERIAL NUMBER: HUB2\n")) << report;
  const wxString label = "CONNECTED FOR: ";
  ASSERT_NE(report.Find(label), wxNOT_FOUND) << report;
  const wxString duration = report.Mid(report.Find(label) + label.length()).BeforeFirst('\n');
  long seconds = -1;
  EXPECT_TRUE(duration.EndsWith(" sec")) << report;
  ASSERT_TRUE(duration.BeforeFirst(' ').ToLong(&seconds)) << report;
  EXPECT_GE(seconds, 100);
}

// Every text a hub chose (and each local name a person gave) holding every control
// character reads in each report, and in the JSON form, exactly as with a blank in place of
// each: no item runs onto a second line that a reader would take for another.
TEST_F(Reports, ControlCharactersInNamesAreShownAsBlanks) {
  constexpr std::uint16_t kOddHub = 3;
  const std::uint32_t kDevices[] = {11, 12, 13};
  // A hub, a group held by another client and three devices: listed by their nickname (held
  // by another client), by their product (used by this client, with its USB path) and by
  // their ids and serial.
  const auto fill = [&](const wxString& name) {
    ConnectionRecords& records = engine.connectionRecords();
    ConnectionEvent hub = hubSnapshot(kOddHub, name, name);
    hub.localName = name;
    hub.modelName = name;
    hub.buildstring = name;
    hub.host = name;
    hub.interfaceName = name;
    hub.secure = true;
    hub.connectedTime = 1;
    ASSERT_TRUE(records.applyConnection(hub));
    engine.peerCertificates[kOddHub] = name;
    GroupEvent group = groupSnapshot(kOddHub, 1, 1);
    group.nickname = name;
    group.localName = name;
    holdBy(group, kOther, name);
    group.boundClientHostname = name;
    records.applyGroup(group);
    DeviceEvent byNickname = deviceSnapshot(kOddHub, 1, kDevices[0]);
    byNickname.nickname = name;
    byNickname.localName = name;
    byNickname.vendor = name;
    byNickname.product = name;
    byNickname.deviceSerial = name;
    holdBy(byNickname, kOther, name);
    byNickname.boundClientHostname = name;
    records.applyDevice(byNickname);
    DeviceEvent byProduct = deviceSnapshot(kOddHub, 1, kDevices[1]);
    byProduct.product = name;
    holdBy(byProduct, kUs, name);
    records.applyDevice(byProduct);
    driver.usbPaths[{kDevices[1], kOddHub}] = name;
    DeviceEvent byIds = deviceSnapshot(kOddHub, 1, kDevices[2]);
    byIds.deviceSerial = name;
    records.applyDevice(byIds);
  };
  const auto reports = [&] {
    wxString all = engine.listDevices(false) + engine.listDevices(true) + engine.hubInfo(kOddHub) +
                   engine.groupInfo(1, kOddHub);
    for (const std::uint32_t address : kDevices) all += engine.deviceInfo(address, kOddHub);
    all += listToJson(engine.listDevices(true));
    // The time the hub has been up moves on between the two readings.
    const wxScopedCharBuffer utf8 = all.utf8_str();
    return std::regex_replace(std::string(utf8.data(), utf8.length()), std::regex("[0-9]+ sec"),
                              "N sec");
  };
  wxString controls = "A";
  for (int c = 0; c < 32; ++c) controls += wxUniChar(c);
  controls += wxUniChar(127);
  controls += "Z";
  fill(controls);
  const std::string shown = reports();
  fill("A" + wxString(' ', 33) + "Z");
  EXPECT_EQ(shown, reports());
}

TEST(ReportTexts, SpeedAndPortTexts) {
  const std::pair<std::int32_t, const char*> speeds[] = {{-5, "UNDETERMINED"},
                                                         {-1, "UNDETERMINED"},
                                                         {0, "LOW"},
                                                         {1, "FULL"},
                                                         {2, "HIGH"},
                                                         {3, "SUPERSPEED"},
                                                         {4, "SUPERSPEED PLUS"},
                                                         {99, "SUPERSPEED PLUS"}};
  for (const auto& [code, text] : speeds) EXPECT_EQ(LocalApplication::speedSTR(code), text) << code;
  const std::pair<std::uint32_t, const char*> masks[] = {
      {0, ""}, {1, "1"}, {5, "1 3"}, {0x80000000u, "32"}, {0x80000001u, "1 32"}, {0xfu, "1 2 3 4"}};
  for (const auto& [mask, text] : masks)
    EXPECT_EQ(LocalApplication::portListText(mask), text) << mask;
}

// Runs the python3 program with the path of a file that holds the text; what it prints, or
// nothing when python3 is missing or fails (the text does not parse as JSON).
std::optional<wxString> pythonOnJson(const TempDir& directory, const wxString& json,
                                     const char* program) {
  const wxString path = directory.file("list.json");
  TempDir::write(path, json);
  const wxString script = directory.file("read.py");
  TempDir::write(script, program);
  const wxString command = "python3 '" + script + "' '" + path + "' 2>&1";
  FILE* pipe = popen(command.utf8_str().data(), "r");
  if (!pipe) return std::nullopt;
  std::string output;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  if (pclose(pipe) != 0) {
    ADD_FAILURE() << output << "\n" << json;
    return std::nullopt;
  }
  return wxString::FromUTF8(output.c_str());
}

// The sorted top-level keys joined by "|".
const char* const kTopLevelKeys =
    "import json, sys\n"
    "print('|'.join(sorted(json.load(open(sys.argv[1])))))\n";

// Every key whose value is an object, after the keys of the objects around it, one a line.
const char* const kItemPaths =
    "import json, sys\n"
    "def paths(node, prefix):\n"
    "    for key, value in node.items():\n"
    "        if isinstance(value, dict):\n"
    "            yield prefix + key\n"
    "            yield from paths(value, prefix + key + ' > ')\n"
    "print('\\n'.join(paths(json.load(open(sys.argv[1])), '')))\n";

TEST_F(Reports, JsonOfTheDetailedListParses) {
  if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  fillRecords();
  for (const bool rules : {false, true}) {
    if (rules) turnRulesOn();
    const std::optional<wxString> keys =
        pythonOnJson(directory, listToJson(engine.listDevices(true)), kTopLevelKeys);
    ASSERT_TRUE(keys.has_value()) << rules;
    EXPECT_EQ(*keys, "\"Desk\"|Lab Hub\n") << rules;
  }
}

// Names with blanks or control characters at either end, or of nothing else, as hubs send
// them and people give them: each line of the list shows the names without those blanks, so it
// keeps its depth, and its own blanks exactly where the list's format puts them, around a name
// that lists as nothing too; the JSON form has one key for each hub, group and device; and the
// hub part of each address the list shows names that hub again.
TEST_F(Reports, ListedNamesHaveNoBlanksAtEitherEnd) {
  if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  // One hub per row (connection id: the row's number), with group 1 and device 7.
  const struct {
    const char* what;
    wxString hubName, hubLocal, groupNickname, groupLocal, deviceNickname, product, deviceLocal,
        serial;
    const char* lines;  // of the hub, the group and the device
    const char* keys;   // of the three in the JSON form, "|" between them
  } rows[] = {
      {"line feeds and blanks in front", "\n\n\nLead Hub", "", "Bench", "", "", "    Padded Device",
       "", "",
       " Lead Hub (10.0.0.1:9400)\n    Bench (Lead Hub.1) \n"
       "        Padded Device (Lead Hub.7) \n",
       "Lead Hub|Bench|Padded Device"},
      {"blanks and control characters behind", "Tail Hub \t\r", "", "Tools \x1b", "", "Cam \n",
       "Camera", "", "",
       " Tail Hub (10.0.0.2:9400)\n    Tools (Tail Hub.1) \n        Cam (Tail Hub.7) \n",
       "Tail Hub|Tools|Cam"},
      {"local names", "Local Hub", "\x1b Desk \x1b", "\t Tools", "  Lab\t", "", "Disk", "\tMine ",
       "",
       " Local Hub \"Desk\" (10.0.0.3:9400)\n    Tools \"Lab\" (Local Hub.1) \n"
       "        Disk \"Mine\" (Local Hub.7) \n",
       "Local Hub \"Desk\"|Tools \"Lab\"|Disk \"Mine\""},
      // Shown as nothing, as an empty name is; the items addressed by number. The serial is
      // shown whole, its control characters as blanks.
      {"nothing but blanks and control characters", " \t\x1b", "\t", "\r\n", " ", "\n", "  \t", "",
       "S9 \r",
       "  (10.0.0.4:9400)\n     (17179869185) \n        1209:0001, s/n: S9   (17179869191) \n",
       "||1209:0001, s/n: S9"},
      // The hub line starts with the marker and the local-name text; the group line keeps the
      // blank before its address after the empty name; the device's name ends in the blank
      // after "s/n:".
      {"empty names", "", "Desk 2", "", "", "", "", "", "",
       "  \"Desk 2\" (10.0.0.5:9400)\n     (21474836481) \n"
       "        1209:0001, s/n:  (21474836487) \n",
       "\"Desk 2\"||1209:0001, s/n:"},
      {"a one-letter name", "A", "", "", "", "", " Pad ", "", "",
       " A (10.0.0.6:9400)\n     (A.1) \n        Pad (A.7) \n", "A||Pad"},
      // The second hub of an empty key in the JSON form is numbered.
      {"empty names without local names", "", "", "", "", "", "", "", "",
       "  (10.0.0.7:9400)\n     (30064771073) \n        1209:0001, s/n:  (30064771079) \n",
       "#2||1209:0001, s/n:"},
  };
  ConnectionRecords& records = engine.connectionRecords();
  wxString lines;
  wxString paths;
  std::uint16_t connectionId = 0;
  for (const auto& row : rows) {
    ++connectionId;
    ConnectionEvent hub =
        hubSnapshot(connectionId, row.hubName, wxString::Format("S%u", connectionId));
    hub.localName = row.hubLocal;
    hub.host = wxString::Format("10.0.0.%u", connectionId);
    hub.port = 9400;
    ASSERT_TRUE(records.applyConnection(hub));
    GroupEvent group = groupSnapshot(connectionId, 1, 1);
    group.nickname = row.groupNickname;
    group.localName = row.groupLocal;
    records.applyGroup(group);
    DeviceEvent device = deviceSnapshot(connectionId, 1, 7);
    device.nickname = row.deviceNickname;
    device.product = row.product;
    device.localName = row.deviceLocal;
    device.deviceSerial = row.serial;
    device.idVendor = 0x1209;
    device.idProduct = 1;
    records.applyDevice(device);
    lines += row.lines;
    const wxArrayString keys = wxSplit(row.keys, '|', '\0');
    paths += keys[0] + "\n" + keys[0] + " > " + keys[1] + "\n" + keys[0] + " > " + keys[1] + " > " +
             keys[2] + "\n";
  }
  connectionId = 0;
  for (const auto& row : rows) {
    ++connectionId;
    // The device's address, between the last brackets of its line.
    const wxString address = wxString(row.lines).AfterLast('(').BeforeFirst(')');
    if (!address.Contains(".")) continue;
    EXPECT_EQ(getConnectionIdByHubName(records, address.BeforeLast('.')), connectionId) << row.what;
  }
  EXPECT_EQ(engine.listDevices(false), lines);
  EXPECT_EQ(pythonOnJson(directory, listToJson(engine.listDevices(true)), kItemPaths), paths);
}

}  // namespace
