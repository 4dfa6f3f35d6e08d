// Local names, virtual-port assignments and USB paths: which record a request finds, the key
// it writes, the model changed at once and the re-posted copy.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "RunningEngine.h"

namespace {

// Drives a running engine with rename, nickname, virtual-port and USB-path events and checks what
// each leaves behind. The fixture first posts two hubs, a group and two devices, so the requests
// have records to match. Each test then posts requests and looks at the engine's connection
// records and the settings, with the log or the re-posted events where they matter. Requests that
// match nothing are checked by comparing the settings file before and after.
constexpr std::uint16_t kNamesHub = 1;
constexpr std::uint16_t kOtherNamesHub = 2;

// Fixture whose records are the same for each test: group 3 and devices 11 and 12 all belong to
// the first hub, and the second hub has none.
class LocalNames : public RunningEngine {
 protected:
  void startWith(const wxString& seed = wxString()) {
    RunningEngine::startWith(seed);
    for (std::uint16_t connectionId : {kNamesHub, kOtherNamesHub}) {
      ConnectionEvent snapshot = hub(connectionId);
      snapshot.serverName = "hub-1";  // two connections to hubs of one name, other ports
      // The connection id sets the port, giving 18571 and 18572, so a request can tell the two
      // hubs apart although their names are equal.
      snapshot.port = 18570 + connectionId;
      post<EVT_CONNECTION_STATE>(snapshot);
    }
    post<EVT_GROUP_INFO>(group(kNamesHub, 3, 1));
    DeviceEvent withSerial = device(kNamesHub, 11, 1);
    // The slash is deliberate: it separates groups in a settings path, so a key built from this
    // serial has to escape it.
    withSerial.deviceSerial = "SN/1";
    post<EVT_DEVICE_INFO>(withSerial);
    post<EVT_DEVICE_INFO>(device(kNamesHub, 12, 1));
    // Created last, so the snapshots posted above are not counted and the recorder holds only what
    // a test's own requests cause.
    hubCopies = std::make_unique<EventRecorder<EVT_CONNECTION_STATE>>();
  }

  // The reference is taken inside the forEach callback, so this relies on forEach passing the
  // stored record and not a temporary. Call it again after each post, and do not keep the result
  // once the engine is reset.
  const ConnectionState& record(std::uint16_t connectionId) const {
    const ConnectionState* found = nullptr;
    engine->connectionRecords().forEach([&](std::uint16_t id, const ConnectionState& state) {
      if (id == connectionId) found = &state;
    });
    EXPECT_NE(found, nullptr);
    return *found;
  }

  void rename(const wxString& hostnameColonPort, const wxString& serial, const wxString& name) {
    RenameServerPayload payload;
    payload.hostnameColonPort = hostnameColonPort;
    payload.serverSerial = serial;
    payload.serverName = name;
    post<EVT_RENAME_HUB>(payload);
  }

  // The nickname and USB-path events share one payload type, so the event id is the only thing
  // that varies between them.
  template <int Id>
  void name(std::uint32_t address, const wxString& text, std::uint16_t connectionId = kNamesHub) {
    AddressConnIdStringPayload payload;
    payload.address = address;
    payload.connectionId = connectionId;
    payload.string = text;
    post<Id>(payload);
  }

  std::unique_ptr<EventRecorder<EVT_CONNECTION_STATE>> hubCopies;
};

}  // namespace

TEST_F(LocalNames, AHubIsFoundByNameAndPortOrBySerial) {
  startWith();
  // 18572 is 18570 + 2, the second hub, although the first hub has the same name and comes earlier
  // in id order.
  rename("HUB-1:18572", "", "Second");  // letter case aside, only the port tells them apart
  EXPECT_EQ(record(kOtherNamesHub).connection->localName, "Second");
  EXPECT_EQ(record(kNamesHub).connection->localName, "");
  EXPECT_EQ(setting("/Hubs/HUB2"), "Second");
  ASSERT_EQ(hubCopies->payloads.size(), 1u);
  // The re-posted copy must already carry the new name, since listeners take the name from the
  // event.
  EXPECT_EQ(hubCopies->payloads[0].localName, "Second");

  rename("hub-1", "", "First");  // without a port: the first connection in id order
  EXPECT_EQ(record(kNamesHub).connection->localName, "First");
  rename("fe80::1:hub-1:9", "", "Nobody");  // the port is what follows the last colon
  // With no host given, the serial decides, and "hub1" finds HUB1: letter case is ignored here as
  // well.
  rename("", "hub1", "By serial");
  EXPECT_EQ(record(kNamesHub).connection->localName, "By serial");

  // Not connected: stored under the serial that came with it, else nothing.
  rename("elsewhere", "HUB9", "Later");
  EXPECT_EQ(setting("/Hubs/HUB9"), "Later");
  // Comparing the whole file catches a write under any key, not just the one a test would think to
  // look up.
  const wxString before = TempDir::read(iniPath());
  rename("elsewhere:1", "", "Lost");
  EXPECT_EQ(TempDir::read(iniPath()), before);
}

TEST_F(LocalNames, AHubWhoseSerialIsNotKnownYetIsNotRenamed) {
  startWith();
  ConnectionEvent early = hub(3, CONN_STATE_CONNECTING);
  early.serverSerial.clear();
  early.serverName = "early";
  // The old recorder goes before the snapshot is posted and a new one starts after it, so an empty
  // list below means that the rename itself posted nothing.
  hubCopies.reset();
  post<EVT_CONNECTION_STATE>(early);
  hubCopies = std::make_unique<EventRecorder<EVT_CONNECTION_STATE>>();
  const wxString before = TempDir::read(iniPath());
  rename("early", "", "Too soon");
  EXPECT_EQ(TempDir::read(iniPath()), before);
  EXPECT_TRUE(hubCopies->payloads.empty());
  EXPECT_TRUE(logged("Hub early is not renamed: its serial is not known yet"));
}

TEST_F(LocalNames, DeviceAndGroupNicknamesUseEscapedKeys) {
  startWith();
  name<EVT_SET_DEVICE_NICKNAME>(11, "Desk scanner");
  name<EVT_SET_DEVICE_NICKNAME>(12, "");
  // The key is vendor id, product id and serial, with the ids in decimal: 0x04b8 is 1208 and
  // 0x0e03 is 3587. The slash in SN/1 becomes %2F.
  EXPECT_EQ(setting("/Device/1208.3587.SN%2F1"), "Desk scanner");
  EXPECT_EQ(setting("/Device/1208.3587.12"), "");
  // Device 11 was posted first, so it is at index 0.
  EXPECT_EQ(record(kNamesHub).devices.at(0).localName, "Desk scanner");

  name<EVT_SET_GROUP_NICKNAME>(3, "Printers");
  // 259 cut to eight bits would be 3 again. The checks below still find "Printers", so the number
  // must be refused, not wrapped onto group 3.
  name<EVT_SET_GROUP_NICKNAME>(3 + 256, "Wrapped");
  EXPECT_EQ(setting("/Group/HUB1.3"), "Printers");
  EXPECT_EQ(record(kNamesHub).groups.at(0).localName, "Printers");

  // Nothing known: nothing written.
  const wxString before = TempDir::read(iniPath());
  name<EVT_SET_DEVICE_NICKNAME>(99, "x");
  // Group 3 exists, but not on connection 7: the group number alone must not be enough to find it.
  name<EVT_SET_GROUP_NICKNAME>(3, "x", 7);
  EXPECT_EQ(TempDir::read(iniPath()), before);
}

// A name the settings did not take would be gone at the next start: it is not shown either.
// Here no write is taken, the settings file being a folder the engine must not write over.
TEST_F(LocalNames, ANameTheSettingsRefuseIsNotShown) {
  // The folder must exist before startWith brings up the engine on that path. The assertion ends
  // the test if it cannot be made, as the writes would then succeed.
  ASSERT_EQ(mkdir(iniPath().fn_str(), 0700), 0);
  startWith();
  // Both recorders start after the fixture's own device and group posts, which they would
  // otherwise count.
  EventRecorder<EVT_DEVICE_INFO> deviceCopies;
  EventRecorder<EVT_GROUP_INFO> groupCopies;
  rename("hub-1", "", "First");
  name<EVT_SET_DEVICE_NICKNAME>(11, "Desk scanner");
  name<EVT_SET_GROUP_NICKNAME>(3, "Printers");
  EXPECT_EQ(record(kNamesHub).connection->localName, "");
  EXPECT_EQ(record(kNamesHub).devices.at(0).localName, "");
  EXPECT_EQ(record(kNamesHub).groups.at(0).localName, "");
  EXPECT_TRUE(hubCopies->payloads.empty());
  EXPECT_TRUE(deviceCopies.payloads.empty());
  EXPECT_TRUE(groupCopies.payloads.empty());
}

TEST_F(LocalNames, TheVirtualPortToggleAddsOrRemovesOneAssignment) {
  struct Case {
    wxString before;
    std::uint16_t connectionId;
    std::uint32_t address;
    std::int32_t virtualPort;  // the record's
    wxString after;
  };
  // An entry reads port=serial.address. A listed device loses its entry and the others keep their
  // order; an unlisted one is appended with its record's port, 4 in the third case. In the last
  // case HUB1.5 must not match the start of HUB1.55, and port 0 adds nothing.
  const Case cases[] = {
      {"3=HUB1.5,7=HUB2.9", kOtherNamesHub, 9, 0, "3=HUB1.5"},
      {"3=HUB1.5,7=HUB2.9", kNamesHub, 5, 0, "7=HUB2.9"},
      {"3=HUB1.5,7=HUB2.9", kOtherNamesHub, 2, 4, "3=HUB1.5,7=HUB2.9,4=HUB2.2"},
      {"", kOtherNamesHub, 2, 4, "4=HUB2.2"},
      {"13=HUB1.55", kNamesHub, 5, 0, "13=HUB1.55"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before + " " + c.after);
    // Each case needs an engine that loads its own seed, so the one from the previous case is
    // dropped first.
    engine.reset();
    logItems.reset();
    startWith("[General]\nAssignedVirtualPorts=" + c.before + "\n");
    DeviceEvent held = device(c.connectionId, c.address, 2, kThisClient);
    held.virtualPort = c.virtualPort;
    // The toggle carries only an address and a connection id, so the port to assign has to come
    // from this record.
    post<EVT_DEVICE_INFO>(held);
    QualifiedAddressPayload toggle;
    toggle.address = c.address;
    toggle.connectionId = c.connectionId;
    post<EVT_TOGGLE_ASSIGN_VIRTUAL_PORT>(toggle);
    EXPECT_EQ(setting("/General/AssignedVirtualPorts"), c.after);
  }
}

TEST_F(LocalNames, AUsbPathIsKeptUpToItsFirstComma) {
  startWith();
  name<EVT_DEVICE_USB_PATH>(11, "3-1.2,extra,more");
  EXPECT_EQ(record(kNamesHub).devices.at(0).usbPath, "3-1.2");
  EXPECT_TRUE(logged("Device 11 connection 1 usb path 3-1.2"));
  // No record has address 99, so the path has nowhere to go and no line about it may be logged.
  name<EVT_DEVICE_USB_PATH>(99, "3-1.4");
  EXPECT_FALSE(logged("Device 99 connection 1 usb path 3-1.4"));
}
