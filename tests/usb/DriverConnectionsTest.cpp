// The driver base against real hub connections: a connection manager with simulated hubs
// on loopback, whose logins pass the manager's duplicate check. Requests reach each hub in
// the form its version knows; requests that cannot reach one are reported as such; a
// connection that the hub drops releases its devices.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "RecordingDriver.h"
#include "core/EventBindings.h"
#include "core/EventBus.h"
#include "discovery/ConnectionManager.h"
#include "hub/Connection.h"
#include "testbed/hubsim/HubSimulator.h"
#include "testbed/support/StandaloneApplication.h"
#include "testbed/support/TempDir.h"
#include "tests/support/EventLoop.h"
#include "usb/TransferRequests.h"

namespace {

using std::chrono::seconds;
// Upper bounds, not delays: a wait ends as soon as its condition holds. The first bounds waits
// that deliver events on the test's thread, the second the waits on what a simulated hub receives.
constexpr double kDriverSeconds = 30;
constexpr seconds kDriverBound{20};

struct Version {
  std::uint8_t major;
  std::uint8_t minor;
  std::uint8_t revision;
};

// Hubs that should be connected together need different serials, because the duplicate check
// compares them. The default version, 4.0.2, is new enough for the second isochronous form, which
// the receive thread test counts.
HubSimulator::Options hubOptions(const std::string& serial, Version version = {4, 0, 2}) {
  HubSimulator::Options options;
  options.hub.loginAck.serverSerial = serial;
  options.hub.loginAck.serverMajor = version.major;
  options.hub.loginAck.serverMinor = version.minor;
  options.hub.loginAck.serverRevision = version.revision;
  return options;
}

// The transfer requests a hub received, by type, in arrival order.
std::vector<int> transferTypes(const HubSimulator& hub) {
  std::vector<int> types;
  for (const SimMessage& message : hub.received()) {
    const int type = message.type();
    // Whatever else the hub received is left out, so the tail of the list can be compared with the
    // requests a test has just sent.
    if (type == 16 || type == 21 || type == 25 || type == 29 || type == 39 || type == 53 ||
        type == 54 || type == 84) {
      types.push_back(type);
    }
  }
  return types;
}

// An IN submit for device 4, endpoint 1, with two packets: 32 bytes hold their two 16-byte
// descriptors. Being IN, it has no data to send along, hence the null last argument.
MessageBuffer isoRequest(std::uint32_t seqnum, std::uint32_t hubAddress) {
  UsbipCmdSubmit submit;
  submit.basic = {USBIP_CMD_SUBMIT, seqnum, 4, USBIP_DIR_IN, 1};
  submit.transferBufferLength = 384;
  submit.numberOfPackets = 2;
  std::uint8_t descriptors[32] = {};
  descriptors[6] = 0x01;  // each packet 192 bytes
  descriptors[7] = 0x80;
  descriptors[22] = 0x01;
  descriptors[23] = 0x80;
  return buildIsoRequest(submit, hubAddress, descriptors, nullptr);
}

// The total is the size of the whole message, of which 33 bytes are not passed to allocateMessage:
// the default 37 leaves 4. It must be at least 33, as the unsigned subtraction would wrap below
// that. The tag lets a test recognise the request among those a hub received.
MessageBuffer request(std::uint8_t type, std::uint32_t seqnum, std::uint32_t total = 37) {
  MessageBuffer message = allocateMessage(type, 3, total - 33);
  le::put32(message.get() + hubheader::kRequestTag, seqnum);
  return message;
}

// Runs a real connection manager inside a standalone application and records the connection states
// it posts. A test first connects its hubs, then makes the driver and hands it requests as the
// receive threads would. Events are handled only while the test delivers them, so state changes
// are awaited through reached or deliverEventsUntil, not by sleeping.
class DriverConnections : public testing::Test {
 protected:
  void SetUp() override {
    // Delivers what is still queued before the handlers below are bound, so that an old state or
    // exit event cannot count for this test.
    deliverQueuedEvents();
    app.configWriteBool("/General/AutoFind", false);
    app.configWriteBool("/General/EncryptAll", false);
    app.configWriteString("/Settings/ClientId", "client-1");
    // Looks at the fixture's pointer on each call, since the manager is made further down. With no
    // manager the answer is false, no duplicate.
    app.duplicateCheck = [this](const wxString& serial, std::uint16_t id) {
      return manager && manager->hasDuplicateName(serial, id);
    };
    // Bound before the manager exists, so none of its state events is missed.
    bindings.bind(EVT_CONNECTION_STATE, &DriverConnections::onState, this);
    bindings.bind(EVT_APP_EXIT_READY, &DriverConnections::onExitReady, this);
    ConnectionManager::Timing timing;
    timing.refreshStep = std::chrono::milliseconds(10);
    manager = std::make_unique<ConnectionManager>(&app, app.clientDriverSlot(), timing);
    app.connectionManager = manager.get();
  }
  void TearDown() override {
    // The driver goes first, while the manager it sends through is still there. The manager is
    // destroyed only after the exit event has arrived, and the application's plain pointer to it
    // is cleared before that. The test's own hubs, being locals of its body, are already gone by
    // now.
    driver.reset();
    postEvent<EVT_STOP_CONNECTIONS>();
    EXPECT_TRUE(deliverEventsUntil([&] { return exitReady; }, kDriverSeconds));
    app.connectionManager = nullptr;
    manager.reset();
  }
  void onState(wxThreadEvent& event) {
    // Lets the other handlers of this event run as well.
    event.Skip();
    if (auto snapshot = takePayload<EVT_CONNECTION_STATE>(event)) states.push_back(*snapshot);
  }
  void onExitReady(wxThreadEvent&) { exitReady = true; }

  bool reached(std::uint16_t id, std::int32_t state) {
    return deliverEventsUntil(
        [&] {
          // Searches all states recorded since the test began, so a state the connection has
          // already left still counts.
          for (const auto& snapshot : states) {
            if (snapshot.connectionId == id && snapshot.state == state) return true;
          }
          return false;
        },
        kDriverSeconds);
  }
  // Connects the hub and waits until its connection, the next id, is active.
  void connect(const HubSimulator& hub, std::uint16_t expectedId) {
    // Ids are handed out in the order hubs are added, starting at 1, so a test must connect its
    // hubs one after another and pass the matching number.
    HostPortPayload address;
    address.host = "127.0.0.1";
    address.port = hub.port();
    postEvent<EVT_KNOWN_HUB_ADD>(address);
    ASSERT_TRUE(reached(expectedId, CONN_STATE_ACTIVE)) << "connection " << expectedId;
  }
  // The driver is made after the manager, as the engine makes it, so its handlers run first.
  void makeDriver() { driver = std::make_unique<RecordingDriver>(&app); }

  // Declaration order matters: the directory must exist before the application takes its path, and
  // must outlive it.
  TempDir dir;
  StandaloneApplication app{dir.path()};
  EventBindings bindings;
  std::unique_ptr<ConnectionManager> manager;
  std::unique_ptr<RecordingDriver> driver;
  std::vector<ConnectionEvent> states;
  bool exitReady = false;
};

}  // namespace

TEST_F(DriverConnections, EachHubGetsTheTypesItsVersionKnows) {
  struct Case {
    Version version;
    // Expected types are listed in sending order: isochronous, clear halt, platform request.
    std::vector<int> withIsoV2;  // for 39, 53 and 54
    std::vector<int> withoutIsoV2;
  };
  // The rows sit on both sides of each version step. Isochronous becomes 84 from 3.9.0 and only
  // with the setting on, while 3.8.5 stays at 39. Clear halt changes from 29 to 53 between 1.8.1
  // and 1.8.2, the platform request from 25 to 54 between 1.8.7 and 1.8.8. Version 0.9.0 gets 53
  // and 54 despite its low number.
  const std::vector<Case> cases{
      {{3, 9, 0}, {84, 53, 54}, {39, 53, 54}}, {{4, 0, 0}, {84, 53, 54}, {39, 53, 54}},
      {{3, 8, 5}, {39, 53, 54}, {39, 53, 54}}, {{1, 8, 1}, {39, 29, 25}, {39, 29, 25}},
      {{1, 8, 2}, {39, 53, 25}, {39, 53, 25}}, {{0, 9, 0}, {39, 53, 54}, {39, 53, 54}},
      {{1, 8, 7}, {39, 53, 25}, {39, 53, 25}}, {{1, 8, 8}, {39, 53, 54}, {39, 53, 54}},
  };
  std::vector<std::unique_ptr<HubSimulator>> hubs;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    hubs.push_back(
        std::make_unique<HubSimulator>(hubOptions("SIM-V" + std::to_string(i), cases[i].version)));
    connect(*hubs.back(), static_cast<std::uint16_t>(i + 1));
  }
  for (bool isoV2 : {true, false}) {
    // Written before the driver is made, and each pass has its own driver, so no request is built
    // under the other pass's setting.
    app.configWriteBool("/General/EnableIsoV2", isoV2);
    makeDriver();
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const auto id = static_cast<std::uint16_t>(i + 1);
      EXPECT_TRUE(driver->handleDriverRxMsg(isoRequest(1, 3), id));
      EXPECT_TRUE(driver->handleDriverRxMsg(request(MSG_CLEAR_HALT_REQUEST_V2, 2), id));
      EXPECT_TRUE(driver->handleDriverRxMsg(request(MSG_PLATFORM_REQUEST, 3), id));
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const std::vector<int>& expected = isoV2 ? cases[i].withIsoV2 : cases[i].withoutIsoV2;
      // Waits for the type sent last, after which the two before it should have arrived too.
      ASSERT_TRUE(hubs[i]->expectMessage(static_cast<std::uint8_t>(expected[2]), kDriverBound))
          << i;
      const std::vector<int> received = transferTypes(*hubs[i]);
      ASSERT_GE(received.size(), 3u);
      // The hub keeps its whole history, six transfers by the second pass, so only the last three
      // are compared.
      EXPECT_EQ(std::vector<int>(received.end() - 3, received.end()), expected)
          << "hub " << int{cases[i].version.major} << "." << int{cases[i].version.minor} << "."
          << int{cases[i].version.revision} << (isoV2 ? " with" : " without") << " EnableIsoV2";
    }
    // Without this, makeDriver would build the next driver while the old one still existed, as the
    // assignment drops the old one last.
    driver.reset();
  }
}

TEST_F(DriverConnections, RequestsThatReachNoHubAreReportedAndFreed) {
  HubSimulator::Options options = hubOptions("SIM-SMALL");
  options.hub.loginAck.hubRxBufferSize = 0x81000;  // the smallest a hub may announce
  HubSimulator hub(options);
  connect(hub, 1);
  makeDriver();

  // Only connection 1 exists, so id 2 leads nowhere; the next request is one byte over the
  // announced buffer.
  EXPECT_FALSE(driver->handleDriverRxMsg(request(MSG_CTRL_REQUEST, 101), 2));
  EXPECT_FALSE(driver->handleDriverRxMsg(request(MSG_BULK_INT_REQUEST, 102, 0x81000 + 1), 1));
  // The largest message the link carries still goes, and so does the next small one.
  EXPECT_TRUE(driver->handleDriverRxMsg(request(MSG_BULK_INT_REQUEST, 103, 0x81000), 1));
  EXPECT_TRUE(driver->handleDriverRxMsg(request(MSG_CTRL_REQUEST, 104), 1));
  ASSERT_TRUE(hub.expectMessage(MSG_CTRL_REQUEST, kDriverBound));
  ASSERT_TRUE(hub.expectMessage(MSG_BULK_INT_REQUEST, kDriverBound));

  // A control request may overtake a queued bulk transfer, so the order is not asked.
  std::vector<std::uint32_t> tags;
  // Both accepted requests have arrived by now. Comparing the full list also shows that the
  // refused 101 and 102 were not sent.
  for (const SimMessage& message : hub.received()) {
    if (message.type() == MSG_CTRL_REQUEST || message.type() == MSG_BULK_INT_REQUEST)
      tags.push_back(message.requestTag());
  }
  std::sort(tags.begin(), tags.end());
  EXPECT_EQ(tags, (std::vector<std::uint32_t>{103, 104}));
}

TEST_F(DriverConnections, AHubThatDropsItsLinkReleasesItsDevicesOnly) {
  HubSimulator first(hubOptions("SIM-A"));
  HubSimulator second(hubOptions("SIM-B"));
  connect(first, 1);
  connect(second, 2);
  makeDriver();
  // Inserted with 30 before 12, so the ascending order of the acknowledgements below does not
  // merely repeat the order of insertion.
  driver->insertBoundDevice(30, 1);
  driver->insertBoundDevice(12, 1);
  driver->insertBoundDevice(7, 2);

  first.closeAbruptly();
  ASSERT_TRUE(reached(1, CONN_STATE_CLOSED));
  // The manager saw the close too: the connection is gone.
  EXPECT_TRUE(deliverEventsUntil([&] { return !manager->withConnection(1, [](Connection&) {}); },
                                 kDriverSeconds));
  // The callback is empty because only the result matters: whether the connection was found.
  EXPECT_TRUE(manager->withConnection(2, [](Connection&) {}));
  // Device 7 on the second hub is the one left.
  EXPECT_EQ(driver->getUsedDeviceCount(), 1);

  std::vector<std::pair<std::uint8_t, std::uint32_t>> taken;
  for (int i = 0; i < 3; ++i) {
    // The take blocks, so the loop asks for exactly the three messages due: one for each released
    // device, then the closing of the connection.
    const DriverTxRecord record = driver->driverTxBlockingTake();
    ASSERT_TRUE(record.message);
    EXPECT_EQ(record.connectionId, 1);
    taken.emplace_back(messageType(record.message.get()), messageAddress(record.message.get()));
  }
  EXPECT_EQ(
      taken,
      (std::vector<std::pair<std::uint8_t, std::uint32_t>>{
          {MSG_DEVICE_UNBIND_ACK, 12}, {MSG_DEVICE_UNBIND_ACK, 30}, {MSG_CONNECTION_CLOSED, 1}}));
}

// Each receive thread reads the hub version under the manager's lock, while logins take
// the manager's lock under their connection's own: the version must not need that one.
TEST_F(DriverConnections, ReceiveThreadsSendWhileHubsLogIn) {
  HubSimulator first(hubOptions("SIM-ISO-1"));
  connect(first, 1);
  makeDriver();
  std::vector<std::thread> receivers;
  std::atomic<int> delivered{0};
  // Sequence numbers stay distinct across threads: 0 to 24, 100 to 124, and so on up to 324.
  for (std::uint32_t thread = 0; thread < 4; ++thread) {
    receivers.emplace_back([&, thread] {
      for (std::uint32_t i = 0; i < 25; ++i)
        delivered += driver->handleDriverRxMsg(isoRequest(thread * 100 + i, 3), 1);
    });
  }
  HubSimulator second(hubOptions("SIM-ISO-2"));
  HubSimulator sameSerial(hubOptions("SIM-ISO-1"));
  connect(second, 2);
  // Nothing in this body may return between starting the threads and this join, since destroying a
  // joinable thread ends the program. That is why no ASSERT stands in between; the one inside
  // connect returns only from connect.
  for (std::thread& receiver : receivers) receiver.join();
  EXPECT_EQ(delivered, 100);
  // This hub has the serial of the first, which is still connected, so its login must fail. The
  // attempt uses up id 3 all the same.
  HostPortPayload duplicate;
  duplicate.host = "127.0.0.1";
  duplicate.port = sameSerial.port();
  postEvent<EVT_KNOWN_HUB_ADD>(duplicate);
  for (std::uint32_t i = 0; i < 25; ++i)
    EXPECT_TRUE(driver->handleDriverRxMsg(isoRequest(1000 + i, 3), 1));
  ASSERT_TRUE(reached(3, CONN_STATE_FAILED));
  ASSERT_TRUE(deliverEventsUntil(
      [&] {
        // Counted afresh on each check, as received returns everything so far. The target is 4
        // times 25 from the threads plus 25 from the loop above; being exact, it also fails on a
        // request sent twice.
        std::size_t isoV2 = 0;
        for (const SimMessage& message : first.received())
          isoV2 += message.type() == MSG_ISO_REQUEST_V2 ? 1 : 0;
        return isoV2 == 125;
      },
      kDriverSeconds));
}
