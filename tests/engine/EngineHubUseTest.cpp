// Device and group uses through the whole engine: a started engine links a simulated hub on
// loopback, makes its own Linux client driver on the first use, and that driver attaches the
// devices the hub grants to the controller stand-in (in private network and mount namespaces).
// What each case checks is what the hub saw and what the controller shows, never the events
// in between.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <wx/arrstr.h>

#include "EventRecorder.h"
#include "core/EventBus.h"
#include "engine/LocalApplication.h"
#include "testbed/hubsim/HubSimulator.h"
#include "testbed/hubsim/SimMessageTypes.h"
#include "testbed/hubsim/SimPasswordDigest.h"
#include "testbed/support/TempDir.h"
#include "testbed/vhcisim/VhciSimulator.h"
#include "tests/support/EventLoop.h"
#include "tests/support/ScopedEnv.h"

namespace {

constexpr double kSeconds = 30;
using Settings = std::vector<std::pair<wxString, wxString>>;

SimHubOptions::Device deviceAt(std::uint32_t address, std::uint8_t group) {
  SimHubOptions::Device device;
  device.info.idVendor = 0x1209;
  device.info.idProduct = 0x0001;
  device.info.product = "Stick " + std::to_string(address);
  device.info.address = address;
  device.info.group = group;
  return device;
}

SimHubOptions::Group groupNumbered(std::uint8_t number) {
  SimHubOptions::Group group;
  group.info.group = number;
  return group;
}

// Held by another client: the hub reports it in use by somebody else.
SimHubOptions::Group groupOfAnotherClient(std::uint8_t number) {
  SimHubOptions::Group group = groupNumbered(number);
  group.info.flags = 0x03;
  group.info.boundConnectionUuid.fill(0x22);
  group.info.clientId = "client-2";
  return group;
}

HubSimulator::Options hubOf(const std::string& serial, std::vector<SimHubOptions::Group> groups,
                            std::vector<SimHubOptions::Device> devices) {
  HubSimulator::Options options;
  options.hub.loginAck.serverSerial = serial;
  options.hub.groups = std::move(groups);
  options.hub.devices = std::move(devices);
  return options;
}

class EngineHubUse : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("RMXU_PRIVATE_SYSFS")) GTEST_SKIP() << "needs in_private_sysfs.sh";
    deliverQueuedEvents();
    controller = std::make_unique<VhciSimulator>();
    std::string error;
    ASSERT_TRUE(controller->mount(error)) << error;
  }
  void TearDown() override {
    // The engine first: its link and its driver's device sockets close while the hub and the
    // controller are still there to see it.
    passwordRequests.reset();
    engine.reset();
    deliverQueuedEvents();
  }

  // A running headless engine with `settings` (key, value) written before it links the hub
  // made from `options`.
  void startLinkedTo(HubSimulator::Options options, const Settings& settings = {}) {
    hub = std::make_unique<HubSimulator>(std::move(options));
    LocalApplication::Parts parts;
    // The stand-in is mounted over the platform directory; no module is to be loaded.
    parts.checkDriver = [] { return true; };
    parts.connectionTiming.refreshStep = std::chrono::milliseconds(10);
    parts.connectionTiming.shutdownPoll = std::chrono::milliseconds(20);
    engine = std::make_unique<LocalApplication>(parts);
    CommandLine line;
    line.configPath = dir.file("rmxu.ini");
    // A file, as the memory target keeps nothing that showLog could return.
    line.logTarget = dir.file("engine.log");
    line.autoFindOff = true;
    engine->useCommandLine(line);
    // Also keeps the exit chain from ending the process.
    engine->runningAsService = true;
    ASSERT_TRUE(engine->start());
    // Hubs are linked only with a client id; plain TCP keeps the simulator's set-up small.
    engine->configWriteString("/Settings/ClientId", "client-1");
    engine->configWriteBool("/General/EncryptAll", false);
    for (const auto& [key, value] : settings) engine->configWriteString(key, value);
    passwordRequests = std::make_unique<EventRecorder<EVT_REQUEST_DEVICE_PASSWORD>>();
    HostPortPayload address;
    address.host = "127.0.0.1";
    address.port = hub->port();
    postEvent<EVT_KNOWN_HUB_ADD>(address);
  }

  // The device as the engine's model holds it, once the hub has reported it.
  std::optional<DeviceEvent> modelDevice(std::uint32_t address) const {
    std::optional<DeviceEvent> found;
    engine->connectionRecords().forEach([&](std::uint16_t, const ConnectionState& record) {
      for (const DeviceEvent& device : record.devices) {
        if (device.address == address) found = device;
      }
    });
    return found;
  }
  std::optional<GroupEvent> modelGroup(std::uint32_t number) const {
    std::optional<GroupEvent> found;
    engine->connectionRecords().forEach([&](std::uint16_t, const ConnectionState& record) {
      for (const GroupEvent& group : record.groups) {
        if (group.group == number) found = group;
      }
    });
    return found;
  }
  std::uint16_t connectionOfDevice(std::uint32_t address) {
    EXPECT_TRUE(deliverEventsUntil([&] { return modelDevice(address).has_value(); }, kSeconds));
    const auto device = modelDevice(address);
    return device ? device->connectionId : 0;
  }
  std::uint16_t connectionOfGroup(std::uint32_t number) {
    EXPECT_TRUE(deliverEventsUntil([&] { return modelGroup(number).has_value(); }, kSeconds));
    const auto group = modelGroup(number);
    return group ? group->connectionId : 0;
  }

  void useDevice(std::uint32_t address) {
    QualifiedAddressPayload use;
    use.address = address;
    use.connectionId = connectionOfDevice(address);
    postEvent<EVT_USE_DEVICE>(use);
  }

  // The subjects (device addresses or group numbers) of the hub's requests of one type.
  std::vector<std::uint32_t> requestsSeen(std::uint8_t type) const {
    std::vector<std::uint32_t> subjects;
    for (const SimMessage& message : hub->received()) {
      if (message.type() == type) subjects.push_back(message.address());
    }
    return subjects;
  }
  bool waitForRequests(std::uint8_t type, std::size_t count) {
    return deliverEventsUntil([&] { return requestsSeen(type).size() >= count; }, kSeconds);
  }

  std::size_t usedPorts() const {
    std::size_t used = 0;
    for (const VhciPort& port : controller->ports()) used += port.used ? 1 : 0;
    return used;
  }
  bool waitForUsedPorts(std::size_t count) {
    return deliverEventsUntil([&] { return usedPorts() == count; }, kSeconds);
  }
  // The controller's status file as a person reads it.
  std::string statusFile() const {
    return TempDir::read(controller->controllerDirectory() + "/status").utf8_string();
  }

  bool logHasLine(const wxString& start, const wxString& end) const {
    for (const wxString& line : wxSplit(engine->showLog(), '\n')) {
      if (line.Contains(start) && line.Contains(end)) return true;
    }
    return false;
  }

  wxString setting(const wxString& key) const {
    wxString value = "<absent>";
    engine->settings().readString(key, value);
    return value;
  }

  TempDir dir;
  const ScopedEnv home{"HOME", dir.path().utf8_str()};
  std::unique_ptr<VhciSimulator> controller;
  std::unique_ptr<HubSimulator> hub;
  std::unique_ptr<LocalApplication> engine;
  std::unique_ptr<EventRecorder<EVT_REQUEST_DEVICE_PASSWORD>> passwordRequests;
};

}  // namespace

TEST_F(EngineHubUse, AUsedDeviceIsAttachedAndItsReleaseFreesThePort) {
  startLinkedTo(hubOf("SIM-USE", {groupNumbered(1)}, {deviceAt(7, 1)}));
  const std::uint16_t connection = connectionOfDevice(7);
  ASSERT_NE(connection, 0);
  EXPECT_EQ(engine->clientDriverSlot().load(), nullptr);
  const std::string idleStatus = statusFile();

  useDevice(7);
  ASSERT_TRUE(waitForUsedPorts(1));
  EXPECT_NE(engine->clientDriverSlot().load(), nullptr);
  EXPECT_EQ(requestsSeen(simtype::kDeviceBind), std::vector<std::uint32_t>{7});
  EXPECT_NE(statusFile(), idleStatus);
  EXPECT_TRUE(deliverEventsUntil(
      [&] {
        return logHasLine(wxString::Format("Device 7 BOUND 1209:0001 to connection %u speed ",
                                           static_cast<unsigned>(connection)),
                          "(success)");
      },
      kSeconds))
      << engine->showLog();

  QualifiedAddressPayload stop;
  stop.address = 7;
  stop.connectionId = connection;
  postEvent<EVT_STOP_USING_DEVICE>(stop);
  ASSERT_TRUE(waitForRequests(simtype::kDeviceUnbind, 1));
  EXPECT_EQ(requestsSeen(simtype::kDeviceUnbind), std::vector<std::uint32_t>{7});
  EXPECT_TRUE(waitForUsedPorts(0));
  EXPECT_EQ(statusFile(), idleStatus);
}

TEST_F(EngineHubUse, AUsedGroupIsBoundAndThenEachOfItsDevicesAttached) {
  startLinkedTo(hubOf("SIM-GROUP", {groupNumbered(3), groupNumbered(4)},
                      {deviceAt(31, 3), deviceAt(32, 3), deviceAt(41, 4)}));
  ASSERT_NE(connectionOfDevice(41), 0);
  QualifiedGroupPayload use;
  use.group = 3;
  use.connectionId = connectionOfGroup(3);
  postEvent<EVT_USE_GROUP>(use);
  ASSERT_TRUE(waitForUsedPorts(2));
  EXPECT_EQ(requestsSeen(simtype::kGroupBind), std::vector<std::uint32_t>{3});
  EXPECT_EQ(requestsSeen(simtype::kDeviceBind), (std::vector<std::uint32_t>{31, 32}));
}

TEST_F(EngineHubUse, TheAllRuleUsesEveryFreeGroupUnasked) {
  // The held group comes first, so the engine has passed it over before it asks for the others.
  startLinkedTo(hubOf("SIM-ALL", {groupOfAnotherClient(1), groupNumbered(2), groupNumbered(5)}, {}),
                {{"/AutoShare/All", "1"}});
  ASSERT_TRUE(waitForRequests(simtype::kGroupBind, 2));
  EXPECT_EQ(requestsSeen(simtype::kGroupBind), (std::vector<std::uint32_t>{2, 5}));
  EXPECT_EQ(usedPorts(), 0u);
}

TEST_F(EngineHubUse, ADeferredBindIsRepeatedOnceTheHubReportsTheDeviceFree) {
  SimHubOptions::Device deferred = deviceAt(9, 1);
  deferred.bindResults = {-6, 1};
  startLinkedTo(hubOf("SIM-DEFER", {groupNumbered(1)}, {deferred}));
  useDevice(9);
  ASSERT_TRUE(waitForRequests(simtype::kDeviceBind, 1));
  ASSERT_TRUE(deliverEventsUntil([&] { return !engine->deferredDeviceBinds().items().empty(); },
                                 kSeconds));
  EXPECT_EQ(usedPorts(), 0u);

  ASSERT_TRUE(hub->reportDeviceFree(9));
  ASSERT_TRUE(waitForUsedPorts(1));
  EXPECT_EQ(requestsSeen(simtype::kDeviceBind), (std::vector<std::uint32_t>{9, 9}));
  EXPECT_TRUE(engine->deferredDeviceBinds().items().empty());
}

TEST_F(EngineHubUse, ASavedPasswordTheHubRefusesIsSentOnceAndTurnsTheAllRuleOff) {
  SimHubOptions::Device locked = deviceAt(5, 1);
  locked.password = "right";
  // The hub is named by its serial while names do not qualify hubs.
  startLinkedTo(hubOf("SIM-PW", {groupNumbered(1)}, {locked}),
                {{"/AutoShare/All", "1"}, {"/General/PresavedPasswords", "SIM-PW.5,wrong"}});
  ASSERT_TRUE(deliverEventsUntil([&] { return setting("/AutoShare/All") == "0"; }, kSeconds))
      << engine->showLog();
  ASSERT_TRUE(deliverEventsUntil([&] { return !passwordRequests->payloads.empty(); }, kSeconds));
  // The question goes to the user only after the hub has answered the saved password.
  const auto report = hub->hubReport();
  ASSERT_EQ(report.devicePasswords.size(), 1u);
  EXPECT_EQ(report.devicePasswords[0].address, 5u);
  EXPECT_EQ(report.devicePasswords[0].digestHex, simpassword::digestHex("wrong"));
  EXPECT_EQ(requestsSeen(simtype::kGroupBind), std::vector<std::uint32_t>{1});
  EXPECT_EQ(passwordRequests->payloads.size(), 1u);
  EXPECT_EQ(usedPorts(), 0u);
}
