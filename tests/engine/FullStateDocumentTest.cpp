// The full-state document as its readers see it (exact text, entities, Base64 and number
// forms, the one-shot "clear_connections", the auto-use rule and the USB path kept in the
// record), and the qualified hub name with its lookups.
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <optional>
#include <vector>

#include "core/Utf8Text.h"
#include "engine/FullStateDocument.h"
#include "engine/FullStateElements.h"
#include "engine/HubNames.h"
#include "engine/LocalApplication.h"
#include "testbed/support/StandaloneApplication.h"
#include "testbed/support/TempDir.h"
#include "tests/support/FakeClientDriver.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TextsWithoutUtf8Form.h"

namespace {

// The same id keys the application's peer address and the driver's USB paths, so a record applied
// under another connection id finds neither.
constexpr std::uint16_t kHub = 7;
// Both addresses need more than 16 bits: one cut down to 16 would read 3 or 4 in the document
// instead of 65539 or 65540.
constexpr std::uint32_t kOursAddress = 65539;
constexpr std::uint32_t kTheirsAddress = 65540;

// Sixteen equal bytes, for UUIDs that are easy to tell apart: 0x11 stands for this client
// throughout, 0x22 for another one.
std::array<std::uint8_t, 16> filled(std::uint8_t value) {
  std::array<std::uint8_t, 16> bytes{};
  bytes.fill(value);
  return bytes;
}

// Two hubs made here with different ids and serials still share server name, interface and port,
// which the lookup test relies on. Fields not set here keep their defaults, and the exact-text
// test expects those too, such as serverError="0" and remoteAdmin="false".
ConnectionEvent hubSnapshot(std::uint16_t id = kHub, const wxString& serial = "HUB1") {
  ConnectionEvent hub;
  hub.connectionId = id;
  hub.secure = true;
  hub.serverMajor = 4;
  hub.serverMinor = 2;
  hub.serverRevision = 11;
  // Quotes, an ampersand and angle brackets in one name: each has to come out as an entity in an
  // attribute value.
  hub.serverName = "Lab \"A\" & <B>";
  hub.interfaceName = "eth0";
  hub.modelName = "RX-4";
  hub.serverSerial = serial;
  hub.state = CONN_STATE_ACTIVE;
  hub.host = "10.0.0.5";
  hub.port = 9400;
  // Sixteen different bytes show the order of encoding: 0, 1, 2 gives "AAEC" at the start of the
  // text, which a reversed array would not.
  for (std::uint8_t i = 0; i < 16; ++i) hub.uuid[i] = i;
  hub.transportId = filled(0xff);
  hub.wayspotEnabled = true;
  // Negative on purpose: the document has to write it signed, as "-2".
  hub.clientError = -2;
  hub.buildstring = "b42";
  hub.peer = "hub.local";
  hub.localName = "Ben's";
  return hub;
}

// The number is also the last part of the group's auto-use key, so a test that sets
// "/AutoConnect/HUB1.4" has to ask for group 4.
GroupEvent groupSnapshot(std::uint8_t number = 1) {
  GroupEvent group;
  group.connectionId = kHub;
  group.group = number;
  group.state = 2;
  // The top bit is set, so this has to be written unsigned: 2147483651, where a signed 32-bit form
  // would give -2147483645.
  group.portmask = 0x80000003;
  group.serverSerial = "HUB1";
  group.serverName = "Lab \"A\" & <B>";
  group.serverInterfaceName = "eth0";
  group.connectionUUID = filled(0x11);
  group.boundConnectionUUID = filled(0x11);
  group.boundConnectionIp = {192, 168, 1, 2};
  // Only the last byte differs from zero, so the "AQ==" that ends the Base64 text shows that all
  // sixteen bytes were encoded, and in order.
  group.boundConnectionIp6[15] = 1;
  group.boundClientHostname = "pc-1";
  // The u-umlaut has to stay two raw UTF-8 bytes in the document; the expected text has no numeric
  // character reference for it.
  group.nickname = wxString::FromUTF8("Drucker B\xc3\xbcro");
  group.clientId = "c1";
  group.extFlags = 5;
  return group;
}

// Bound by this client unless `boundBy` differs from this client's UUID (0x11 bytes).
DeviceEvent deviceSnapshot(std::uint32_t address, std::uint8_t state, std::uint8_t boundBy) {
  // The device's own connectionUUID is always 0x11 bytes and `boundBy` fills only
  // boundConnectionUUID. Whether the two are equal is therefore what separates "in use by this
  // client" from "in use by another".
  DeviceEvent device;
  device.vendor = "ACME";
  device.product = "Scan & Print";
  // The document writes both ids in decimal: 0x04b8 becomes 1208 and 0x0e03 becomes 3587.
  device.idVendor = 0x04b8;
  device.idProduct = 0x0e03;
  device.address = address;
  device.connectionId = kHub;
  device.group = 1;
  device.state = state;
  device.portOnHub = 3;
  device.serverSerial = "HUB1";
  device.serverName = "Lab \"A\" & <B>";
  device.serverInterfaceName = "eth0";
  device.deviceSerial = "X1";
  device.connectionUUID = filled(0x11);
  device.boundConnectionUUID = filled(boundBy);
  device.boundConnectionIp = {192, 168, 1, 2};
  device.boundClientHostname = "pc-1";
  device.clientId = "c1";
  device.numConfigurations = 1;
  device.numInterfacesInFirstConfiguration = 2;
  device.firstInterfaceClass = 7;
  device.firstInterfaceSubClass = 1;
  device.firstInterfaceProtocol = 2;
  device.hideClientInfo = true;
  // The expected text has this as 4294967295, the unsigned form of -1, for the device this client
  // uses. The other client's device starts from the same -1 and is expected to read 0.
  device.virtualPort = -1;
  device.speed = 3;
  return device;
}

// The application holds only a pointer to the fake driver, which belongs to the fixture. Tests
// change settings, records and driver paths directly and then read the outcome through build() or
// through the stored records.
class FullState : public testing::Test {
 protected:
  FullState() {
    application.clientDriverSlot() = &driver;
    application.peerAddresses[kHub] = "10.0.0.5";
  }
  // Members are destroyed in reverse order, so the driver goes before the application; clearing
  // the slot first keeps the application from holding a pointer to a destroyed driver.
  ~FullState() override { application.clientDriverSlot() = nullptr; }

  // One hub with one group, a device this client uses and one another client uses; the
  // driver knows a USB path for both.
  void addHub() {
    // In a helper, a failed ASSERT returns from the helper alone: the calling test goes on and
    // then fails on its own comparisons as well.
    ASSERT_TRUE(application.records.applyConnection(hubSnapshot()));
    application.records.applyGroup(groupSnapshot());
    application.records.applyDevice(deviceSnapshot(kOursAddress, 2, 0x11));
    DeviceEvent theirs = deviceSnapshot(kTheirsAddress, 2, 0x22);
    theirs.vendor = "Other";
    theirs.product = "Disk";
    theirs.boundClientHostname = "pc-2";
    // Negative as well, and written signed ("-1"), unlike virtualPort.
    theirs.speed = -1;
    application.records.applyDevice(theirs);
    driver.usbPaths[{kOursAddress, kHub}] = "3-1.2";
    // The driver could answer for this device too, so its empty usbPath comes from who holds the
    // device and not from a driver that knows no path.
    driver.usbPaths[{kTheirsAddress, kHub}] = "3-1.3";
  }

  std::string build() { return buildFullState(application.records, application); }

  // Returns a pointer to the device inside its record, not to a copy, so look it up again after
  // the records change. It is null when no hub has the address; if several had it, the last one
  // visited would win.
  const DeviceEvent* storedDevice(std::uint32_t address) const {
    const DeviceEvent* found = nullptr;
    application.records.forEach([&](std::uint16_t, const ConnectionState& record) {
      for (const DeviceEvent& device : record.devices) {
        if (device.address == address) found = &device;
      }
    });
    return found;
  }

  // Has to stay ahead of the application, whose initializer uses its path; it also outlives the
  // application that way.
  TempDir directory;
  StandaloneApplication application{directory.path()};
  FakeClientDriver driver;
};

// The first element named `name` below the root's first "server", parsed back.
struct Parsed {
  // Does not check for errors itself. A text that fails to parse shows in document.ErrorID(),
  // which tests with awkward content check before they read attributes.
  explicit Parsed(const std::string& text) { document.Parse(text.c_str()); }
  // Sees just the first match below the first hub, so the tests that use it put in one hub with at
  // most one group and one device.
  const tinyxml2::XMLElement* first(const char* name) const {
    const tinyxml2::XMLElement* server =
        document.RootElement() ? document.RootElement()->FirstChildElement("server") : nullptr;
    return server ? server->FirstChildElement(name) : nullptr;
  }
  // The "<missing>" result keeps an absent element or attribute apart from one that is there but
  // empty; several tests expect "" and would otherwise pass without the attribute.
  wxString attribute(const char* element, const char* name) const {
    const tinyxml2::XMLElement* found = first(element);
    const char* value = found ? found->Attribute(name) : nullptr;
    return value ? wxString::FromUTF8(value) : wxString("<missing>");
  }
  tinyxml2::XMLDocument document;
};

TEST_F(FullState, OneHubReadsExactlyAsItsReadersExpect) {
  // An empty TZ means UTC, so the unset connection time 0 reads 1970-01-01T00:00:00 whatever zone
  // the machine is in.
  const ScopedEnv zone("TZ", "");
  // Hub serial, a dot and the group number: the rule for group 1 of HUB1, which makes that group's
  // autoUse read "group". No broader rule is set that would come before it.
  application.configWriteString("/AutoConnect/HUB1.1", "1");
  addHub();
  // The comparison covers attribute order, four-space indentation and the final line end, not just
  // the values. A new or moved attribute therefore has to be changed here too, and the devices
  // stand in the order in which addHub() applied them.
  const char* expected =
      "<state>\n"
      "    <server>\n"
      "        <connection connectionId=\"7\" secure=\"true\" serverMajor=\"4\" serverMinor=\"2\""
      " serverRevision=\"11\" remoteAdmin=\"false\""
      " serverName=\"Lab &quot;A&quot; &amp; &lt;B&gt;\" interfaceName=\"eth0\""
      " modelName=\"RX-4\" serverSerial=\"HUB1\" state=\"1\""
      " connectedTime=\"1970-01-01T00:00:00\" host=\"10.0.0.5\" port=\"9400\" error=\"false\""
      " uuid=\"AAECAwQFBgcICQoLDA0ODw==\" transportId=\"/////////////////////w==\""
      " wayspotEnabled=\"true\" wayspotAvailable=\"false\""
      " wayspotId=\"AAAAAAAAAAAAAAAAAAAAAA==\" serverError=\"0\" clientError=\"-2\""
      " buildstring=\"b42\" peer=\"hub.local\" localName=\"Ben&apos;s\" ip=\"10.0.0.5\"/>\n"
      "        <group connectionId=\"7\" group=\"1\" state=\"2\" portmask=\"2147483651\""
      " serverSerial=\"HUB1\" serverName=\"Lab &quot;A&quot; &amp; &lt;B&gt;\""
      " serverInterfaceName=\"eth0\" connectionUUID=\"EREREREREREREREREREREQ==\""
      " boundConnectionUUID=\"EREREREREREREREREREREQ==\" boundConnectionIp=\"wKgBAg==\""
      " boundConnectionIp6=\"AAAAAAAAAAAAAAAAAAAAAQ==\" boundClientHostname=\"pc-1\""
      " nickname=\"Drucker B\xc3\xbcro\" localName=\"\" clientId=\"c1\" hideClientInfo=\"false\""
      " extFlags=\"5\" autoUse=\"group\"/>\n"
      "        <device vendor=\"ACME\" product=\"Scan &amp; Print\" idVendor=\"1208\""
      " idProduct=\"3587\" address=\"65539\" connectionId=\"7\" group=\"1\" state=\"2\""
      " portOnHub=\"3\" serverSerial=\"HUB1\" serverName=\"Lab &quot;A&quot; &amp; &lt;B&gt;\""
      " serverInterfaceName=\"eth0\" deviceSerial=\"X1\""
      " connectionUUID=\"EREREREREREREREREREREQ==\""
      " boundConnectionUUID=\"EREREREREREREREREREREQ==\" boundConnectionIp=\"wKgBAg==\""
      " boundConnectionIp6=\"AAAAAAAAAAAAAAAAAAAAAA==\" boundClientHostname=\"pc-1\""
      " nickname=\"\" localName=\"\" clientId=\"c1\" numConfigurations=\"1\""
      " numInterfacesInFirstConfiguration=\"2\" firstInterfaceClass=\"7\""
      " firstInterfaceSubClass=\"1\" firstInterfaceProtocol=\"2\" hideClientInfo=\"true\""
      " virtualPort=\"4294967295\" usbPath=\"3-1.2\" speed=\"3\"/>\n"
      "        <device vendor=\"Other\" product=\"Disk\" idVendor=\"1208\""
      " idProduct=\"3587\" address=\"65540\" connectionId=\"7\" group=\"1\" state=\"2\""
      " portOnHub=\"3\" serverSerial=\"HUB1\" serverName=\"Lab &quot;A&quot; &amp; &lt;B&gt;\""
      " serverInterfaceName=\"eth0\" deviceSerial=\"X1\""
      " connectionUUID=\"EREREREREREREREREREREQ==\""
      " boundConnectionUUID=\"IiIiIiIiIiIiIiIiIiIiIg==\" boundConnectionIp=\"wKgBAg==\""
      " boundConnectionIp6=\"AAAAAAAAAAAAAAAAAAAAAA==\" boundClientHostname=\"pc-2\""
      " nickname=\"\" localName=\"\" clientId=\"c1\" numConfigurations=\"1\""
      " numInterfacesInFirstConfiguration=\"2\" firstInterfaceClass=\"7\""
      " firstInterfaceSubClass=\"1\" firstInterfaceProtocol=\"2\" hideClientInfo=\"true\""
      " virtualPort=\"0\" usbPath=\"\" speed=\"-1\"/>\n"
      "    </server>\n"
      "</state>\n";
  EXPECT_EQ(build(), expected);
  // The path stays in the record once found; the other client's device never gets one.
  ASSERT_NE(storedDevice(kOursAddress), nullptr);
  // Building the document writes to the records: the path the driver gave was stored with the
  // device during the build above.
  EXPECT_EQ(storedDevice(kOursAddress)->usbPath, "3-1.2");
  EXPECT_EQ(storedDevice(kTheirsAddress)->usbPath, "");
  // With the driver's paths gone, the second document can match the first only if the path is
  // taken from the record.
  driver.usbPaths.clear();
  EXPECT_EQ(build(), expected);
}

// With no hub the root closes itself, with no blank content and no second line end.
TEST_F(FullState, EmptyModelIsTheRootAloneWithOneLineEnd) { EXPECT_EQ(build(), "<state/>\n"); }

TEST_F(FullState, EachRefreshRequestYieldsOneClearConnectionsElement) {
  const std::string withClear = "<state>\n    <clear_connections/>\n</state>\n";
  // Two ticks before a document count once; a tick after it counts again.
  const struct {
    // The rows run in order on one application, so each begins with what the one before left. The
    // rows with 0 show that the earlier request was used up, and they would prove nothing if they
    // stood first.
    int ticksBefore;
    std::string expected;
  } documents[] = {{2, withClear}, {0, "<state/>\n"}, {1, withClear}, {0, "<state/>\n"}};
  for (const auto& document : documents) {
    // The request is a flag and not a count: set twice, it is still one request, and the next
    // build() spends it.
    for (int i = 0; i < document.ticksBefore; ++i) application.clearConnections = true;
    EXPECT_EQ(build(), document.expected) << document.ticksBefore;
    EXPECT_FALSE(application.clearConnections);
  }
}

TEST_F(FullState, AutoUseTakesTheFirstRuleThatIsExactlyOne) {
  // The broadest rule wins: all hubs, then this hub, then this group. Only the text "1" switches a
  // rule on, so "true", "0" and "yes" together still give "not-set", and a rule for group 3 does
  // nothing for group 4.
  const struct {
    std::vector<std::pair<const char*, const char*>> settings;
    wxString serial;
    const char* expected;
  } cases[] = {
      {{}, "HUB1", "not-set"},
      {{{"/AutoShare/All", "1"}, {"/AutoConnect/HUB1.4", "1"}}, "HUB1", "all"},
      {{{"/AutoShare/HUB1", "1"}, {"/AutoConnect/HUB1.4", "1"}}, "HUB1", "server"},
      {{{"/AutoConnect/HUB1.4", "1"}}, "HUB1", "group"},
      {{{"/AutoConnect/HUB1.3", "1"}}, "HUB1", "not-set"},
      {{{"/AutoShare/All", "true"}, {"/AutoShare/HUB1", "0"}, {"/AutoConnect/HUB1.4", "yes"}},
       "HUB1",
       "not-set"},
      // Hub text reaches the key escaped, so it cannot name another key.
      {{{"/AutoShare/a%2Fb", "1"}}, "a/b", "server"},
      {{{"/AutoConnect/%2Ehub.4", "1"}}, ".hub", "group"},
  };
  for (const auto& testCase : cases) {
    TempDir caseDirectory;
    // A new application with its own directory for each case; a shared one would carry the
    // "/AutoShare/All" of an earlier row into the later ones.
    StandaloneApplication fresh(caseDirectory.path());
    // Keys are written here already escaped while the hub gets its serial raw, so "a/b" matches
    // "/AutoShare/a%2Fb" only if the lookup does the escaping itself.
    for (const auto& [key, value] : testCase.settings) fresh.configWriteString(key, value);
    ASSERT_TRUE(fresh.records.applyConnection(hubSnapshot(kHub, testCase.serial)));
    fresh.records.applyGroup(groupSnapshot(4));
    const Parsed parsed(buildFullState(fresh.records, fresh));
    EXPECT_EQ(parsed.attribute("group", "autoUse"), testCase.expected)
        << testCase.serial << " " << testCase.settings.size();
  }
}

TEST_F(FullState, UsbPathIsFilledOnlyForDevicesInUseByThisClient) {
  // Both conditions have to hold: state 2 and bound by this client's UUID. The second row breaks
  // only the state, the third only the owner, and the driver knows a path in all three.
  const struct {
    std::uint8_t state;
    std::uint8_t boundBy;
    const char* expected;
  } cases[] = {{2, 0x11, "3-1.2"}, {1, 0x11, ""}, {2, 0x22, ""}};
  for (const auto& testCase : cases) {
    TempDir caseDirectory;
    StandaloneApplication fresh(caseDirectory.path());
    fresh.clientDriverSlot() = &driver;
    driver.usbPaths[{kOursAddress, kHub}] = "3-1.2";
    ASSERT_TRUE(fresh.records.applyConnection(hubSnapshot()));
    fresh.records.applyDevice(deviceSnapshot(kOursAddress, testCase.state, testCase.boundBy));
    const Parsed parsed(buildFullState(fresh.records, fresh));
    EXPECT_EQ(parsed.attribute("device", "usbPath"), testCase.expected)
        << int(testCase.state) << " " << int(testCase.boundBy);
    // The driver is the fixture's and only lent to this application, so it is taken back before
    // the application goes at the end of the round.
    fresh.clientDriverSlot() = nullptr;
  }
}

TEST_F(FullState, AwkwardTextsParseBackUnchanged) {
  // The text that already looks like an entity has to have its ampersand escaped again, or it
  // would come back as a bare "&". The empty text has to come back as an empty attribute, not as
  // "<missing>".
  const wxString texts[] = {
      "say \"hi\"",
      "a & b",
      "<tag>",
      "it's",
      wxString::FromUTF8("Gr\xc3\xbc\xc3\x9f\x65 \xe2\x82\xac \xe6\x97\xa5"),
      "&amp; is not an entity here",
      "",
  };
  for (const wxString& text : texts) {
    // Fresh records for each text, so the first hub, group and device that the parser finds are
    // the ones made in this round.
    ConnectionRecords records;
    ConnectionEvent hub = hubSnapshot();
    hub.serverName = text;
    hub.localName = text;
    ASSERT_TRUE(records.applyConnection(hub));
    DeviceEvent device = deviceSnapshot(kOursAddress, 1, 0x11);
    device.product = text;
    device.nickname = text;
    records.applyDevice(device);
    GroupEvent group = groupSnapshot();
    group.clientId = text;
    records.applyGroup(group);
    const Parsed parsed(buildFullState(records, application));
    // Checked first because a document that does not parse would make each comparison below fail
    // without telling why.
    ASSERT_EQ(parsed.document.ErrorID(), tinyxml2::XML_SUCCESS) << text;
    EXPECT_EQ(parsed.attribute("connection", "serverName"), text);
    EXPECT_EQ(parsed.attribute("connection", "localName"), text);
    EXPECT_EQ(parsed.attribute("device", "product"), text);
    EXPECT_EQ(parsed.attribute("device", "nickname"), text);
    EXPECT_EQ(parsed.attribute("group", "clientId"), text);
  }
}

// Encoded as they were, such texts left their attributes empty, or put bytes there that
// are not UTF-8.
TEST_F(FullState, TextsWithoutUtf8FormAreWrittenWithTheirCharacterReplaced) {
  // Every text in the list is expected to come out as this one result, whatever made it impossible
  // to encode.
  const wxString replaced = wxString::FromUTF8(kReplacedUtf8);
  for (const TextWithoutUtf8Form& c : textsWithoutUtf8Form()) {
    SCOPED_TRACE(c.what);
    ConnectionRecords records;
    ConnectionEvent hub = hubSnapshot();
    hub.serverName = c.text;
    ASSERT_TRUE(records.applyConnection(hub));
    DeviceEvent device = deviceSnapshot(kOursAddress, 1, 0x11);
    device.product = c.text;
    records.applyDevice(device);
    const std::string document = buildFullState(records, application);
    // The bytes are checked separately because tinyxml2 does not validate UTF-8: a successful
    // parse alone would not rule out broken sequences.
    EXPECT_TRUE(isWellFormedUtf8(document));
    const Parsed parsed(document);
    ASSERT_EQ(parsed.document.ErrorID(), tinyxml2::XML_SUCCESS);
    EXPECT_EQ(parsed.attribute("connection", "serverName"), replaced);
    EXPECT_EQ(parsed.attribute("device", "product"), replaced);
  }
}

TEST(FullStateValues, Base64HasItsFixedLengthWhateverTheBytes) {
  for (const std::uint8_t value : {0x00, 0x3e, 0x3f, 0x80, 0xfb, 0xff}) {
    // Base64 turns each started group of three bytes into four characters: 16 bytes make 6 groups
    // and 24 characters, 4 bytes make 2 groups and 8. Padding included, the length never depends
    // on the values.
    EXPECT_EQ(base64Of16(filled(value)).length(), 24u) << int(value);
    EXPECT_EQ(base64Of4({value, value, value, value}).length(), 8u) << int(value);
  }
  // 128 one-bits fill 21 characters of six bits, each "/", and leave two bits over; padded with
  // zeros these are 110000, or 48, which is "w".
  EXPECT_EQ(base64Of16(filled(0xff)), "/////////////////////w==");
  EXPECT_EQ(base64Of4({192, 168, 1, 2}), "wKgBAg==");
}

TEST(FullStateValues, ConnectedTimeFollowsTheLocalZone) {
  // A POSIX zone string counts westward, so "<+02>-2" is two hours ahead of UTC and second 0 reads
  // 02:00. Second 86399 is the last one of the first day and must not roll over to the next date.
  const struct {
    const char* zone;
    std::time_t seconds;
    const char* expected;
  } cases[] = {
      {"", 0, "1970-01-01T00:00:00"},
      {"", 1700000000, "2023-11-14T22:13:20"},
      {"UTC0", 86399, "1970-01-01T23:59:59"},
      {"<+02>-2", 0, "1970-01-01T02:00:00"},
  };
  for (const auto& testCase : cases) {
    // The zone changes within one process, so the conversion has to take up TZ again on each call;
    // a zone kept from the first row would fail the last.
    const ScopedEnv zone("TZ", testCase.zone);
    EXPECT_EQ(connectedTimeText(testCase.seconds), testCase.expected) << testCase.zone;
  }
}

TEST(HubNames, QualifiedNameFromNameOrSerialAndInterface) {
  // An empty server name does not fall back to the serial: by name it gives "", or "|eth0" with
  // the interface. An empty interface, in contrast, also drops the separator, so "HUB1" stands
  // alone.
  const struct {
    bool byName;
    bool byInterface;
    const char* serverName;
    const char* serial;
    const char* interfaceName;
    const char* expected;
  } cases[] = {
      {false, false, "Lab", "HUB1", "eth0", "HUB1"},
      {true, false, "Lab", "HUB1", "eth0", "Lab"},
      {false, true, "Lab", "HUB1", "eth0", "HUB1|eth0"},
      {false, true, "Lab", "HUB1", "", "HUB1"},
      {true, true, "Lab", "HUB1", "eth0", "Lab|eth0"},
      {true, true, "", "HUB1", "eth0", "|eth0"},
      {true, false, "", "HUB1", "eth0", ""},
      // Text is left as it is here; only settings keys escape it.
      {false, false, "Lab", "a/b,c", "", "a/b,c"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qualifyHubName(c.byName, c.byInterface, c.serverName, c.serial, c.interfaceName),
              c.expected)
        << c.byName << c.byInterface << " " << c.serverName << " " << c.serial;
  }
}

TEST(HubNames, KeysEscapeTheHubName) {
  EXPECT_EQ(autoShareKey("HUB1|eth0"), "/AutoShare/HUB1|eth0");
  // A slash would split the key into another settings level, so it is escaped; the "|" in front of
  // an interface name stays as it is.
  EXPECT_EQ(autoShareKey("a/b"), "/AutoShare/a%2Fb");
  EXPECT_EQ(autoConnectKey("HUB1", 12), "/AutoConnect/HUB1.12");
  // Only the leading dot is escaped: ".." becomes "%2E.", and then the dot and the number 1
  // follow.
  EXPECT_EQ(autoConnectKey("..", 1), "/AutoConnect/%2E..1");
}

TEST_F(FullState, LookupsByConnectionIdAndByServerName) {
  // Ids 3 and 7 share one server name and port 9400, so a search by that name has to settle on the
  // lower id, 3.
  ASSERT_TRUE(application.records.applyConnection(hubSnapshot(3, "HUB3")));
  ASSERT_TRUE(application.records.applyConnection(hubSnapshot(kHub, "HUB1")));
  const struct {
    bool byName;
    bool byInterface;
    std::uint16_t id;
    const char* qualified;
  } cases[] = {
      {false, false, kHub, "HUB1"},
      {false, true, kHub, "HUB1|eth0"},
      {true, false, 3, "Lab \"A\" & <B>"},
      {true, true, 3, "Lab \"A\" & <B>|eth0"},
      {false, false, 99, ""},
  };
  for (const auto& c : cases) {
    // Both flags are set again in each round, because the application is shared and would
    // otherwise keep the choice of the row before.
    application.qualifyByName = c.byName;
    application.qualifyByInterface = c.byInterface;
    EXPECT_EQ(getQualifiedHubName(application.records, application, c.id), c.qualified) << c.id;
  }
  // This lookup gets only the records, so the two qualify flags cannot change it: it gives the
  // serial, or an empty text for an unknown id.
  EXPECT_EQ(getHubNameByConnectionId(application.records, kHub), "HUB1");
  EXPECT_EQ(getHubNameByConnectionId(application.records, 3), "HUB3");
  EXPECT_EQ(getHubNameByConnectionId(application.records, 99), "");

  // By server name, in any letter case, on the whole name; the lowest id of two hubs with one
  // name; a port narrows the search unless it is 0. Else by the name as the device list shows
  // it (control characters as blanks, none at either end), when only one hub shows it.
  const struct {
    // Hub 12 was sent exactly as "Twin" while 13 only shows so; 14 and 15 both only show "Duo", on
    // different ports. These pairs are what the expected ids below turn on, so a new hub must not
    // show either name.
    std::uint16_t id;
    const char* name;
    std::int32_t port;
  } hubs[] = {{11, "\n\n\nLead Hub", 9400}, {12, "Twin", 9400},  {13, "\nTwin", 9401},
              {14, "\tDuo", 9400},          {15, "Duo\n", 9401}, {16, "Nl\nHub", 9400}};
  for (const auto& hub : hubs) {
    // Each hub gets a serial of its own, HUB11 to HUB16, so the hubs differ in more than their id.
    ConnectionEvent snapshot = hubSnapshot(hub.id, wxString::Format("HUB%u", hub.id));
    snapshot.serverName = hub.name;
    snapshot.port = hub.port;
    ASSERT_TRUE(application.records.applyConnection(snapshot));
  }
  const struct {
    // Only the hub's name is cleaned for showing, never the text searched for, so "   Lead Hub"
    // finds nothing. Each control character inside a name becomes one blank: "Nl\nHub" shows as
    // "Nl Hub" and is not found with two blanks. A serial such as "HUB1" is no server name.
    const char* name;
    std::uint32_t port;
    // No value means that no hub, or no single one, answers. "twin" on port 9401 gives 13: the
    // port rules out hub 12, and 13 is then the only hub that shows the name.
    std::optional<std::uint16_t> id;
  } byName[] = {{"Lab \"A\" & <B>", 0, 3},           {"lab \"a\" & <b>", 0, 3},
                {"Lab \"A\" & <B>", 9400, 3},        {"Lab \"A\" & <B>", 9401, std::nullopt},
                {"Lab \"A\"", 0, std::nullopt},     {"HUB1", 0, std::nullopt},
                {"", 0, std::nullopt},
                {"Lead Hub", 0, 11},                 {"LEAD HUB", 0, 11},
                {"Lead Hub", 9400, 11},              {"Lead Hub", 9401, std::nullopt},
                {"\n\n\nLead Hub", 0, 11},           {"   Lead Hub", 0, std::nullopt},
                // One sent as typed comes before one that only shows so.
                {"Twin", 0, 12},                     {"\nTwin", 0, 13},
                {"twin", 9401, 13},
                // Two that only show one name: it names neither, unless the port tells.
                {"Duo", 0, std::nullopt},            {"duo", 0, std::nullopt},
                {"Duo", 9401, 15},                   {"\tDuo", 0, 14},
                {"Nl Hub", 0, 16},                   {"Nl\nHub", 0, 16},
                {"Nl  Hub", 0, std::nullopt}};
  for (const auto& c : byName) {
    EXPECT_EQ(getConnectionIdByHubName(application.records, c.name, c.port), c.id)
        << "'" << c.name << "' " << c.port;
  }
}

TEST(LocalApplicationFullState, EngineAnswersFromItsOwnRecords) {
  // Made without the fixture, so nothing supplies a peer address or a client driver; the engine's
  // calls have to work from its own records and flags alone.
  LocalApplication engine;
  EXPECT_EQ(engine.getFullState(), "<state/>\n");
  ASSERT_TRUE(engine.connectionRecords().applyConnection(hubSnapshot()));
  engine.qualifyByInterface = true;
  EXPECT_EQ(engine.getQualifiedHubName(kHub), "HUB1|eth0");
  EXPECT_EQ(engine.getHubNameByConnectionId(kHub), "HUB1");
  // An id without a record gives an empty name, even with the interface switched on: no lone "|"
  // is returned.
  EXPECT_EQ(engine.getQualifiedHubName(1), "");
  const Parsed parsed(engine.getFullState());
  EXPECT_EQ(parsed.attribute("connection", "serverSerial"), "HUB1");
  // No connection manager yet: the address is empty, not missing.
  EXPECT_EQ(parsed.attribute("connection", "ip"), "");
}

}  // namespace
