// Device and group uses through the whole engine: a started engine links a simulated hub on
// loopback, makes its own Linux client driver on the first use, and that driver attaches the
// devices the hub grants to the controller stand-in (in private network and mount namespaces).
// What each case checks is what the hub saw and what the controller shows, never the events
// in between.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "EventRecorder.h"
#include "HubLinkedEngine.h"
#include "testbed/hubsim/SimHubMessages.h"
#include "testbed/hubsim/SimMessageTypes.h"
#include "testbed/hubsim/SimPasswordDigest.h"

namespace {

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

constexpr std::size_t kPasswordAnswerRepeats = 30;
constexpr std::uint32_t kLockedDevice = 5;

// Hub "SIM-PW" with device 5 in group 1, which the password "right" unlocks; the hub sends
// each of its "password required" answers kPasswordAnswerRepeats times more.
HubSimulator::Options repeatingLockedHub() {
  SimHubOptions::Device locked = deviceAt(kLockedDevice, 1);
  locked.password = "right";
  HubSimulator::Options options = hubOf("SIM-PW", {groupNumbered(1)}, {locked});
  options.hub.passwordAnswerRepeats = kPasswordAnswerRepeats;
  return options;
}

class EngineHubUse : public HubLinkedEngine {
 protected:
  void TearDown() override {
    passwordRequests.reset();
    HubLinkedEngine::TearDown();
  }

  // A running headless engine with `settings` (key, value) written before it links the hub
  // made from `options`.
  void startLinkedTo(HubSimulator::Options options, const Settings& settings = {}) {
    startEngine(settings);
    passwordRequests = std::make_unique<EventRecorder<EVT_REQUEST_DEVICE_PASSWORD>>();
    hub = &linkHub(std::move(options));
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

  // The "password required" answers for the locked device that the engine logged and
  // dropped.
  std::size_t droppedPasswordAnswers() const {
    const wxString about = wxString::Format("asked for the password of device %u,", kLockedDevice);
    std::size_t count = 0;
    for (const wxString& line : wxSplit(engine->showLog(), '\n')) {
      if (line.Contains(about) && line.Contains("did not ask for")) ++count;
    }
    return count;
  }
  bool waitForDroppedPasswordAnswers(std::size_t count) {
    return deliverEventsUntil([&] { return droppedPasswordAnswers() >= count; }, kSeconds);
  }

  // The controller's status file as a person reads it.
  std::string statusFile() const {
    return TempDir::read(controller->controllerDirectory() + "/status").utf8_string();
  }

  HubSimulator* hub = nullptr;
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

TEST_F(EngineHubUse, TheHooksRunAroundARealBindAndRelease) {
  const wxString marker = dir.file("hooks.txt");
  const auto appending = [&](const char* word) {
    return wxString::Format("echo %s >> '%s'", word, marker);
  };
  startLinkedTo(hubOf("SIM-HOOKS", {groupNumbered(1)}, {deviceAt(7, 1)}),
                {{"/Events/onClientBeforeBind.1209.0001.7.SIM-HOOKS", appending("before-bind-device")},
                 {"/Events/onClientBeforeBind.SIM-HOOKS", appending("before-bind-hub")},
                 {"/Events/onClientAfterBind.SIM-HOOKS", appending("after-bind")},
                 {"/Events/onClientBeforeUnbind.1209.0001", appending("before-unbind")},
                 {"/Events/onClientAfterUnbind.1209.0001.7.SIM-HOOKS", appending("after-unbind")}});
  const std::uint16_t connection = connectionOfDevice(7);
  ASSERT_NE(connection, 0);
  useDevice(7);
  ASSERT_TRUE(waitForUsedPorts(1));
  ASSERT_TRUE(deliverEventsUntil(
      [&] { return TempDir::read(marker).Contains("after-bind"); }, kSeconds));
  QualifiedAddressPayload stop;
  stop.address = 7;
  stop.connectionId = connection;
  postEvent<EVT_STOP_USING_DEVICE>(stop);
  EXPECT_TRUE(waitForUsedPorts(0));
  ASSERT_TRUE(deliverEventsUntil(
      [&] { return TempDir::read(marker).Contains("after-unbind"); }, kSeconds));
  EXPECT_EQ(TempDir::read(marker),
            "before-bind-device\nbefore-bind-hub\nafter-bind\nbefore-unbind\nafter-unbind\n");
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

// Any hub on the network can ask for a password: only a use this client asked for answers.
TEST_F(EngineHubUse, APasswordRequestForAUseNobodyAskedForIsLoggedAndDropped) {
  SimHubOptions::Device locked = deviceAt(5, 1);
  locked.password = "right";
  HubSimulator::Options options = hubOf("SIM-PW", {groupNumbered(1)}, {locked});
  options.hub.unaskedPasswordRequests = {5};
  startLinkedTo(std::move(options), {{"/General/PresavedPasswords", "SIM-PW.5,right"}});
  ASSERT_TRUE(deliverEventsUntil(
      [&] {
        return logHasLine("at 127.0.0.1 asked for the password of device 5,", "did not ask for");
      },
      kSeconds))
      << engine->showLog();
  EXPECT_TRUE(hub->hubReport().devicePasswords.empty()) << "the saved password went out";
  EXPECT_TRUE(passwordRequests->payloads.empty());
  EXPECT_EQ(usedPorts(), 0u);

  // A use this client asks for gets the saved password, and the device.
  useDevice(5);
  ASSERT_TRUE(waitForUsedPorts(1)) << engine->showLog();
  const auto report = hub->hubReport();
  ASSERT_EQ(report.devicePasswords.size(), 1u);
  EXPECT_EQ(report.devicePasswords[0].digestHex, simpassword::digestHex("right"));
  EXPECT_TRUE(passwordRequests->payloads.empty());
}

// The hub answers the bind and the saved password 31 times each: the saved password goes
// once, the user is asked once, and the other answers are dropped.
TEST_F(EngineHubUse, ASavedPasswordTheHubRefusesIsSentOnceAndTurnsTheAllRuleOff) {
  // The hub is named by its serial while names do not qualify hubs.
  startLinkedTo(repeatingLockedHub(),
                {{"/AutoShare/All", "1"}, {"/General/PresavedPasswords", "SIM-PW.5,wrong"}});
  ASSERT_TRUE(deliverEventsUntil([&] { return setting("/AutoShare/All") == "0"; }, kSeconds))
      << engine->showLog();
  ASSERT_TRUE(waitForDroppedPasswordAnswers(2 * kPasswordAnswerRepeats)) << engine->showLog();
  // The question goes to the user only after the hub has answered the saved password.
  const auto report = hub->hubReport();
  ASSERT_EQ(report.devicePasswords.size(), 1u);
  EXPECT_EQ(report.devicePasswords[0].address, 5u);
  EXPECT_EQ(report.devicePasswords[0].digestHex, simpassword::digestHex("wrong"));
  EXPECT_EQ(requestsSeen(simtype::kGroupBind), std::vector<std::uint32_t>{1});
  EXPECT_EQ(passwordRequests->payloads.size(), 1u);
  EXPECT_EQ(usedPorts(), 0u);
}

// A hub that answers one bind "password required" again and again: each answer takes the
// request it answers, so the engine asks once per password that went to the hub and drops
// the rest; a prompt the user cancels leaves nothing awaited.
TEST_F(EngineHubUse, EachPasswordSentIsAnsweredOnceHoweverOftenTheHubAnswers) {
  const HubSimulator::Options options = repeatingLockedHub();
  startLinkedTo(options);
  const std::uint16_t connection = connectionOfDevice(kLockedDevice);
  ASSERT_NE(connection, 0);
  // As the password prompt posts it.
  const auto typed = [&](const char* password) {
    AddressConnIdStringPayload answer;
    answer.address = kLockedDevice;
    answer.connectionId = connection;
    answer.string = password;
    postEvent<EVT_DEVICE_PASSWORD>(answer);
  };

  useDevice(kLockedDevice);
  ASSERT_TRUE(waitForDroppedPasswordAnswers(kPasswordAnswerRepeats)) << engine->showLog();
  EXPECT_EQ(passwordRequests->payloads.size(), 1u);
  // A wrong password: refused as often, asked for once more.
  typed("wrong");
  ASSERT_TRUE(waitForDroppedPasswordAnswers(2 * kPasswordAnswerRepeats)) << engine->showLog();
  EXPECT_EQ(passwordRequests->payloads.size(), 2u);
  // The user cancels: nothing is awaited, so one more answer asks nobody.
  ASSERT_TRUE(hub->sendMessage(simhub::deviceBindAck(-7, options.hub.devices[0].info)));
  ASSERT_TRUE(waitForDroppedPasswordAnswers(2 * kPasswordAnswerRepeats + 1)) << engine->showLog();
  EXPECT_EQ(passwordRequests->payloads.size(), 2u);

  typed("right");
  ASSERT_TRUE(waitForUsedPorts(1)) << engine->showLog();
  std::vector<std::string> digests;
  for (const auto& password : hub->hubReport().devicePasswords) {
    digests.push_back(password.digestHex);
  }
  EXPECT_EQ(digests, (std::vector<std::string>{simpassword::digestHex("wrong"),
                                               simpassword::digestHex("right")}));
  EXPECT_EQ(passwordRequests->payloads.size(), 2u);
}
