// Requests a user makes of a hub through the whole engine: power cycles as each hub version
// can take them, ignoring a device type, and local names for hubs, devices and groups. A
// started engine links a simulated hub on loopback; each case checks what the hub saw, the
// engine's model, its log and its settings file. The engine's clock is the test's, so a
// power cycle the engine finishes itself happens exactly when the test moves the clock.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <wx/arrstr.h>

#include "HubLinkedEngine.h"
#include "core/ConfigKey.h"

namespace {

constexpr std::uint32_t kRequestedDevice = 7;
constexpr std::uint8_t kGroup = 1;
constexpr std::uint16_t kVendor = 0x1209;
constexpr std::uint16_t kProduct = 0x0001;
using HubVersion = std::array<std::uint8_t, 3>;
// What the hub saw of one power request: {address, action, value}.
using PowerRequest = std::tuple<std::uint32_t, std::int32_t, std::uint32_t>;

HubSimulator::Options hubOf(const std::string& serial, HubVersion version = {4, 0, 2}) {
  HubSimulator::Options options;
  options.hub.loginAck.serverSerial = serial;
  options.hub.loginAck.serverMajor = version[0];
  options.hub.loginAck.serverMinor = version[1];
  options.hub.loginAck.serverRevision = version[2];
  SimHubOptions::Group group;
  group.info.group = kGroup;
  options.hub.groups = {group};
  SimHubOptions::Device device;
  device.info.idVendor = kVendor;
  device.info.idProduct = kProduct;
  device.info.product = "Scanner";
  device.info.address = kRequestedDevice;
  device.info.group = kGroup;
  options.hub.devices = {device};
  return options;
}

// The lines of one "[name]" section of an INI text, in order.
std::vector<wxString> sectionLines(const wxString& iniText, const wxString& name) {
  std::vector<wxString> lines;
  bool inside = false;
  for (const wxString& line : wxSplit(iniText, '\n')) {
    if (line.StartsWith("[")) {
      inside = line == "[" + name + "]";
    } else if (inside && !line.empty()) {
      lines.push_back(line);
    }
  }
  return lines;
}

class EngineHubRequests : public HubLinkedEngine {
 protected:
  // The engine links a new hub made from `options`; returns the connection once the hub's
  // device and group are in the model, 0 if they never came.
  std::uint16_t linkTo(HubSimulator::Options options) {
    hub = &linkHub(std::move(options));
    if (!deliverEventsUntil(
            [&] {
              return modelDevice(kRequestedDevice).has_value() && modelGroup(kGroup).has_value();
            },
            kSeconds)) {
      return 0;
    }
    return modelDevice(kRequestedDevice)->connectionId;
  }

  std::optional<ConnectionEvent> modelHub() const {
    std::optional<ConnectionEvent> found;
    engine->connectionRecords().forEach([&](std::uint16_t, const ConnectionState& record) {
      if (record.connection && !record.connection->serverSerial.empty()) {
        found = *record.connection;
      }
    });
    return found;
  }

  std::vector<PowerRequest> powerRequestsSeen() const {
    std::vector<PowerRequest> requests;
    for (const auto& control : hub->hubReport().powerControls) {
      requests.emplace_back(control.address, control.action, control.value);
    }
    return requests;
  }

  // Whatever the engine has sent the hub so far has arrived: a request posted now goes out on
  // the same link after it, so once the hub has it, nothing posted earlier is still on its way.
  // The request is to ignore a device type that no case uses.
  bool hubHasTakenEverythingSent(std::uint16_t connection) {
    const std::size_t before = hub->hubReport().ignoredDevices.size();
    IgnoreDevicePayload marker;
    marker.idVendor = 0xFFFF;
    marker.idProduct = 0xFFFF;
    marker.connectionId = connection;
    postEvent<EVT_IGNORE_DEVICE>(marker);
    return deliverEventsUntil([&] { return hub->hubReport().ignoredDevices.size() > before; },
                              kSeconds);
  }

  bool logHas(const wxString& text) const { return engine->showLog().Contains(text); }

  wxString iniText() {
    engine->flushConfig();
    return TempDir::read(dir.file("rmxu.ini"));
  }

  // The hub as a user names it in a rename: by the name and port the engine shows for it.
  static wxString nameColonPort(const ConnectionEvent& snapshot) {
    return wxString::Format("%s:%d", snapshot.serverName, static_cast<int>(snapshot.port));
  }

  HubSimulator* hub = nullptr;
};

struct PowerCycleCase {
  const char* name;
  HubVersion version;
  // Unset: a power cycle of the device (EVT_POWER_CYCLE_DEVICE); set: of this type
  // (EVT_POWER_CYCLE_V2).
  std::optional<std::uint32_t> cycleType;
  const char* cycleTime;  // "/General/PortPowerCycleTime"
  // {action, value} of the requests the hub sees at once.
  std::vector<std::pair<std::int32_t, std::uint32_t>> atOnce;
  // Above zero: the port is switched on (action 1) this many seconds later, and not before.
  int onAfterSeconds;
  const char* logged;  // a line the engine logs, if any
};

// Failures name the row rather than dump its bytes.
void PrintTo(const PowerCycleCase& row, std::ostream* out) { *out << row.name; }

class EngineHubPowerCycle : public EngineHubRequests,
                            public testing::WithParamInterface<PowerCycleCase> {};

// clang-format off
const PowerCycleCase kPowerCycles[] = {
    {"HubsBefore415AreSwitchedOffAndOnAfterTheCycleTime", {4, 1, 4}, std::nullopt, "5",
     {{0, 0}}, 5, "Power cycle device 7 the old way 4.1.4"},
    {"ACycleTimeOfZeroWaitsOneSecond", {4, 1, 4}, std::nullopt, "0", {{0, 0}}, 1, nullptr},
    {"HubsFrom415CycleInOneRequest", {4, 1, 5}, std::nullopt, "5", {{-1, 0}}, 0, nullptr},
    {"APlainCycleOfTheTypedEventIsTheSameRequest", {4, 1, 5}, 0u, "5", {{-1, 0}}, 0, nullptr},
    {"APortCycleIsDroppedBefore421", {4, 2, 0}, 2u, "5", {}, 0,
     "Power cycle of type 2 for device 7 dropped: the hub cannot do it"},
    {"AGroupCycleIsDroppedBefore421", {4, 2, 0}, 1u, "5", {}, 0,
     "Power cycle of type 1 for device 7 dropped: the hub cannot do it"},
    {"HubsFrom421TakeAPortCycle", {4, 2, 1}, 2u, "5", {{-1, 2}}, 0, nullptr},
    {"HubsFrom421TakeAGroupCycle", {4, 2, 1}, 1u, "5", {{-1, 1}}, 0, nullptr},
};
// clang-format on

}  // namespace

TEST_P(EngineHubPowerCycle, TheHubSeesWhatItsVersionCanTake) {
  const PowerCycleCase& row = GetParam();
  startEngine({{"/General/PortPowerCycleTime", row.cycleTime}});
  const std::uint16_t connection = linkTo(hubOf("SIM-POWER", row.version));
  ASSERT_NE(connection, 0) << engine->showLog();
  if (row.cycleType) {
    PowerCyclePayload cycle;
    cycle.address = kRequestedDevice;
    cycle.connectionId = connection;
    cycle.powerCycleType = *row.cycleType;
    postEvent<EVT_POWER_CYCLE_V2>(cycle);
  } else {
    QualifiedAddressPayload cycle;
    cycle.address = kRequestedDevice;
    cycle.connectionId = connection;
    postEvent<EVT_POWER_CYCLE_DEVICE>(cycle);
  }
  deliverQueuedEvents();
  std::vector<PowerRequest> expected;
  for (const auto& [action, value] : row.atOnce)
    expected.emplace_back(kRequestedDevice, action, value);

  ASSERT_TRUE(hubHasTakenEverythingSent(connection));
  EXPECT_EQ(powerRequestsSeen(), expected);
  if (row.logged) {
    EXPECT_TRUE(logHas(row.logged)) << engine->showLog();
  }

  if (row.onAfterSeconds > 0) {
    advanceClock(std::chrono::seconds(row.onAfterSeconds - 1));
    ASSERT_TRUE(hubHasTakenEverythingSent(connection));
    EXPECT_EQ(powerRequestsSeen(), expected) << "switched on early";
    advanceClock(std::chrono::seconds(1));
    expected.emplace_back(kRequestedDevice, 1, 0);
    EXPECT_TRUE(deliverEventsUntil([&] { return powerRequestsSeen() == expected; }, kSeconds));
  }
  // Nothing else follows, however long the clock runs.
  advanceClock(std::chrono::seconds(60));
  ASSERT_TRUE(hubHasTakenEverythingSent(connection));
  EXPECT_EQ(powerRequestsSeen(), expected);
}

INSTANTIATE_TEST_SUITE_P(ByHubVersion, EngineHubPowerCycle, testing::ValuesIn(kPowerCycles),
                         [](const testing::TestParamInfo<PowerCycleCase>& row) {
                           return std::string(row.param.name);
                         });

TEST_F(EngineHubRequests, IgnoringADeviceTypeIsAskedAndAnsweredYesWithoutAUser) {
  startEngine();
  const std::uint16_t connection = linkTo(hubOf("SIM-IGNORE"));
  ASSERT_NE(connection, 0) << engine->showLog();
  IgnoreDevicePayload request;
  request.idVendor = kVendor;
  request.idProduct = kProduct;
  request.connectionId = connection;
  postEvent<EVT_IGNORE_DEVICE_REQUEST>(request);
  ASSERT_TRUE(
      deliverEventsUntil([&] { return !hub->hubReport().ignoredDevices.empty(); }, kSeconds));
  const auto ignored = hub->hubReport().ignoredDevices;
  ASSERT_EQ(ignored.size(), 1u);
  EXPECT_EQ(ignored[0].idVendor, kVendor);
  EXPECT_EQ(ignored[0].idProduct, kProduct);
  EXPECT_TRUE(
      logHas("Ignore all devices with VendorId/ProductId of 0x1209/0x0001 on this hub?"
             " -> defaulting to YES"))
      << engine->showLog();
}

TEST_F(EngineHubRequests, LocalNamesShowAtOnceAndComeBackAfterARestart) {
  startEngine();
  const std::uint16_t connection = linkTo(hubOf("SIM-NAMES"));
  ASSERT_NE(connection, 0) << engine->showLog();
  const auto snapshot = modelHub();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->serverName, "Simulated Hub");
  EXPECT_EQ(snapshot->port, hub->port());

  // By name and port alone: the serial is left for the engine to find.
  RenameServerPayload hubName;
  hubName.hostnameColonPort = nameColonPort(*snapshot);
  hubName.serverName = "Bench hub";
  postEvent<EVT_RENAME_HUB>(hubName);
  AddressConnIdStringPayload deviceName;
  deviceName.address = kRequestedDevice;
  deviceName.connectionId = connection;
  deviceName.string = "Front scanner";
  postEvent<EVT_SET_DEVICE_NICKNAME>(deviceName);
  AddressConnIdStringPayload groupName;
  groupName.address = kGroup;
  groupName.connectionId = connection;
  groupName.string = "Desk";
  postEvent<EVT_SET_GROUP_NICKNAME>(groupName);
  deliverQueuedEvents();
  EXPECT_EQ(modelHub()->localName, "Bench hub");
  EXPECT_EQ(modelDevice(kRequestedDevice)->localName, "Front scanner");
  EXPECT_EQ(modelGroup(kGroup)->localName, "Desk");

  stopEngine();
  startEngine();
  ASSERT_NE(linkTo(hubOf("SIM-NAMES")), 0) << engine->showLog();
  ASSERT_TRUE(deliverEventsUntil([&] { return modelHub().has_value(); }, kSeconds));
  EXPECT_EQ(modelHub()->localName, "Bench hub");
  EXPECT_EQ(modelDevice(kRequestedDevice)->localName, "Front scanner");
  EXPECT_EQ(modelGroup(kGroup)->localName, "Desk");
}

TEST_F(EngineHubRequests, AHubSerialCannotReachAnotherSettingsGroup) {
  const std::string hostile = "x/../../General";
  startEngine({{"/General/PortPowerCycleTime", "5"}});
  ASSERT_NE(linkTo(hubOf(hostile)), 0) << engine->showLog();
  const auto snapshot = modelHub();
  ASSERT_TRUE(snapshot);
  ASSERT_EQ(snapshot->serverSerial, hostile);
  const wxString before = iniText();
  ASSERT_FALSE(sectionLines(before, "General").empty()) << before;

  RenameServerPayload rename;
  rename.hostnameColonPort = nameColonPort(*snapshot);
  rename.serverSerial = hostile;
  rename.serverName = "Hostile name";
  postEvent<EVT_RENAME_HUB>(rename);
  deliverQueuedEvents();
  EXPECT_EQ(modelHub()->localName, "Hostile name");

  const wxString after = iniText();
  EXPECT_EQ(sectionLines(after, "General"), sectionLines(before, "General")) << after;
  EXPECT_EQ(sectionLines(after, "Hubs"),
            std::vector<wxString>{"x%2F..%2F..%2FGeneral=Hostile name"})
      << after;
  wxString stored;
  EXPECT_TRUE(engine->settings().readString(hubLocalNameKey(hostile), stored));
  EXPECT_EQ(stored, "Hostile name");
}
