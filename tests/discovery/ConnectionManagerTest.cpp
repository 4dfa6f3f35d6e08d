// The connection manager with real connections, its known-hubs service and the hidden-hub
// list, against simulated hubs on loopback. Multicast discovery stays off ("/General/
// AutoFind" false), so nothing here leaves the machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <vector>

#include "core/ConnectionTexts.h"
#include "core/EventBindings.h"
#include "core/EventBus.h"
#include "core/PlatformState.h"
#include "discovery/ConnectionManager.h"
#include "hub/Connection.h"
#include "hub/HubMessage.h"
#include "hub/TCPTransport.h"
#include "testbed/hubsim/HubSimulator.h"
#include "testbed/hubsim/SimCertificates.h"
#include "testbed/hubsim/SimHubMessages.h"
#include "testbed/support/StandaloneApplication.h"
#include "testbed/support/TempDir.h"
#include "tests/support/EventLoop.h"
#include "tests/support/RecordingLog.h"
#include <wx/filename.h>

namespace {

constexpr double kSeconds = 30;

class Manager : public testing::Test {
 protected:
  void SetUp() override {
    deliverQueuedEvents();
    app.configWriteBool("/General/AutoFind", false);
    app.configWriteBool("/General/EncryptAll", false);
    app.configWriteString("/Settings/ClientId", "client-1");
    app.duplicateCheck = [this](const wxString& serial, std::uint16_t id) {
      return manager && manager->hasDuplicateName(serial, id);
    };
    app.hiddenHubCheck = [this](const wxString& host, std::uint32_t port, bool byName) {
      return manager && manager->isHiddenHub(host, port, byName);
    };
    bindings.bind(EVT_CONNECTION_STATE, &Manager::onState, this);
    bindings.bind(EVT_DISPLAY_COALESCABLE_MESSAGE_BOX, &Manager::onMessage, this);
    bindings.bind(EVT_APP_EXIT_READY, &Manager::onExitReady, this);
  }
  void TearDown() override {
    if (manager && !exitReady) {
      postEvent<EVT_STOP_CONNECTIONS>();
      EXPECT_TRUE(deliverEventsUntil([&] { return exitReady; }, kSeconds));
    }
    manager.reset();
  }
  void onState(wxThreadEvent& event) {
    event.Skip();
    if (auto snapshot = takePayload<EVT_CONNECTION_STATE>(event)) states.push_back(*snapshot);
  }
  void onMessage(wxThreadEvent& event) {
    if (auto box = takePayload<EVT_DISPLAY_COALESCABLE_MESSAGE_BOX>(event)) messages.push_back(*box);
  }
  void onExitReady(wxThreadEvent&) { exitReady = true; }

  void start(ConnectionManager::Timing timing = fastTiming(),
             std::size_t discoveredLimit = ConnectionManager::kDiscoveredHubLimit) {
    manager = std::make_unique<ConnectionManager>(&app, app.clientDriverSlot(), timing, discoveredLimit);
  }
  static ConnectionManager::Timing fastTiming() {
    ConnectionManager::Timing timing;
    timing.refreshStep = std::chrono::milliseconds(10);
    timing.connection.delayedClose = std::chrono::milliseconds(200);
    timing.connection.keepAliveTimeoutMinimum = 2;
    return timing;
  }
  bool active(std::uint16_t id) {
    return deliverEventsUntil([&] {
      for (const auto& snapshot : states) {
        if (snapshot.connectionId == id && snapshot.state == CONN_STATE_ACTIVE) return true;
      }
      return false;
    }, kSeconds);
  }
  void post(int id, const wxString& host, std::int32_t port) {
    HostPortPayload hub;
    hub.host = host;
    hub.port = port;
    postEventWithId(id, hub);
    deliverQueuedEvents();
  }
  // Simulated hubs on the network, each with a serial of its own.
  struct NetworkHub {
    std::string serial;
    std::unique_ptr<HubSimulator> simulator;
  };
  static NetworkHub networkHub(const std::string& serial) {
    HubSimulator::Options options;
    options.hub.loginAck.serverSerial = serial;
    return {serial, std::make_unique<HubSimulator>(options)};
  }
  // What a multicast search pass reports: each hub it found, then the end of the pass.
  void discoveryPass(const std::vector<NetworkHub>& hubs) {
    for (const NetworkHub& hub : hubs) {
      LookupStateChangePayload found;
      found.transport = std::make_shared<TCPTransport>(-1, &app, "127.0.0.1", hub.simulator->port(), false);
      found.hubAddress = wxString::Format("%s:%d", hub.serial, hub.simulator->port());
      postEvent<EVT_HUB_FOUND>(found);
    }
    LookupStateChangePayload ended;
    ended.passEnded = true;
    postEvent<EVT_HUB_FOUND>(ended);
    deliverQueuedEvents();
  }

  TempDir dir;
  StandaloneApplication app{dir.path()};
  EventBindings bindings;
  std::unique_ptr<ConnectionManager> manager;
  std::vector<ConnectionEvent> states;
  std::vector<MessageBoxEvent> messages;
  bool exitReady = false;
};

}  // namespace

TEST_F(Manager, AKnownHubBecomesActiveOnceAndHidingItClosesIt) {
  HubSimulator hub;
  const int port = hub.port();
  app.configWriteString("/Settings/ManualHubs", wxString::Format("127.0.0.1:%d", port));
  start();
  ASSERT_TRUE(active(1));  // the known hubs are reported about a second after the start
  EXPECT_EQ(manager->getPeerAddressString(1), "127.0.0.1");
  EXPECT_EQ(manager->getPeerAddressString(2), "");

  // The same hub reported again, by the list and by hand, gets no second connection.
  post(EVT_KNOWN_HUB_ADD, "127.0.0.1", port);
  LookupStateControlEvent refresh;
  refresh.state = 2;
  postEvent<EVT_LOOKUP_CONTROL>(refresh);
  deliverQueuedEvents();
  EXPECT_EQ(manager->connectionCount(), 1u);
  EXPECT_TRUE(hub.received().size() >= 2);

  // Hiding the hub closes its connection; a refresh then makes no new TCP connection.
  post(EVT_HIDDEN_HUB_ADD, "127.0.0.1", port);
  ASSERT_TRUE(deliverEventsUntil([&] { return manager->connectionCount() == 0; }, kSeconds));
  ASSERT_TRUE(hub.clientClosed(std::chrono::seconds(20)));
  postEvent<EVT_LOOKUP_CONTROL>(refresh);
  ASSERT_TRUE(deliverEventsUntil([&] {
    for (const auto& snapshot : states) {
      if (snapshot.connectionId == 2 && snapshot.state == CONN_STATE_CLOSED) return true;
    }
    return false;
  }, kSeconds));
  EXPECT_EQ(states.back().clientError, CLOSE_REASON_HIDDEN);
  std::size_t logins = 0;
  for (const SimMessage& message : hub.received()) logins += message.type() == 1 ? 1 : 0;
  EXPECT_EQ(logins, 1u);  // the hidden hub was not connected again
}

// One peer that announces ever new hubs must not get a link, with its threads and
// descriptors, for each; the hubs a person listed link all the same.
TEST_F(Manager, FoundHubsPastTheLimitAreNotLinkedButKnownHubsAre) {
  RecordingLog log;
  const auto notLinkedRecords = [&](const wxString& text) {
    return std::count_if(log.records.begin(), log.records.end(),
                         [&](const RecordingLog::Record& record) { return record.message == text; });
  };
  std::vector<NetworkHub> found;
  for (const char* serial : {"FOUND-1", "FOUND-2", "FOUND-3", "FOUND-4"}) found.push_back(networkHub(serial));
  NetworkHub known = networkHub("KNOWN-1");
  start(fastTiming(), 2);

  discoveryPass(found);
  EXPECT_EQ(manager->connectionCount(), 2u);
  ASSERT_TRUE(active(1));
  ASSERT_TRUE(active(2));
  const wxString twoNotLinked = "Discovery found more hubs than the 2 it keeps linked; 2 found hubs are not linked";
  EXPECT_EQ(notLinkedRecords(twoNotLinked), 1);  // once for the pass, not once per hub
  EXPECT_FALSE(found[2].simulator->waitForClient(std::chrono::milliseconds(100)));

  post(EVT_KNOWN_HUB_ADD, "127.0.0.1", known.simulator->port());
  ASSERT_TRUE(active(3));

  discoveryPass(found);  // the next pass finds the same
  EXPECT_EQ(manager->connectionCount(), 3u);
  EXPECT_EQ(notLinkedRecords(twoNotLinked), 2);

  // A found hub's link that ends makes its place free again, and the next pass fills it.
  postEventNumber<EVT_CLOSE_CONNECTION>(2);
  ASSERT_TRUE(deliverEventsUntil([&] { return manager->connectionCount() == 2; }, kSeconds));
  discoveryPass(found);
  EXPECT_EQ(manager->connectionCount(), 3u);
  ASSERT_TRUE(active(4));
  EXPECT_EQ(notLinkedRecords(twoNotLinked), 3);
}

TEST_F(Manager, WithoutAClientIdNothingConnects) {
  HubSimulator hub;
  app.configWriteString("/Settings/ClientId", "");
  app.configWriteString("/Settings/ManualHubs", wxString::Format("127.0.0.1:%d", hub.port()));
  start();
  deliverEventsUntil([&] { return false; }, 1.5);
  EXPECT_EQ(manager->connectionCount(), 0u);
  EXPECT_FALSE(hub.waitForClient(std::chrono::milliseconds(100)));
}

TEST_F(Manager, IdsRiseAndTheExitChainClosesEverything) {
  HubSimulator first;
  HubSimulator::Options other;
  other.hub.loginAck.serverSerial = "SIM-0002";  // the same serial twice is one hub
  HubSimulator second(other);
  start();
  post(EVT_KNOWN_HUB_ADD, "127.0.0.1", first.port());
  post(EVT_KNOWN_HUB_ADD, "localhost", second.port());
  ASSERT_TRUE(active(1));
  ASSERT_TRUE(active(2)) << [&] {
    std::string seen;
    for (const auto& snapshot : states) seen += std::to_string(snapshot.connectionId) + ":" + std::to_string(snapshot.state) + " ";
    return seen;
  }();
  postEvent<EVT_STOP_CONNECTIONS>();
  ASSERT_TRUE(deliverEventsUntil([&] { return exitReady; }, kSeconds));
  EXPECT_EQ(manager->connectionCount(), 0u);
  // After the exit chain a found hub is refused.
  post(EVT_KNOWN_HUB_ADD, "127.0.0.1", first.port() + 1);
  EXPECT_EQ(manager->connectionCount(), 0u);
}

TEST_F(Manager, WarnsAboutPinnedCertificatesNearTheirEnd) {
  const SimCertificates& certificates = SimCertificates::shared();
  wxFileName::Mkdir(dir.file("rmxucerts"));
  TempDir::write(dir.file("rmxucerts/OLD-1.pem"), certificates.expired.certificatePem);
  TempDir::write(dir.file("rmxucerts/NEW-2.pem"), certificates.selfSigned.certificatePem);
  TempDir::write(dir.file("rmxucerts/CAPS-3.PEM"), certificates.expired.certificatePem);
  TempDir::write(dir.file("rmxucerts/BAD-4.pem"), "not a certificate");
  app.configWriteInt("/General/CertExpirationWarningDays", 400, true);  // the new one ends within a year
  start();
  ASSERT_TRUE(deliverEventsUntil([&] { return messages.size() >= 2; }, kSeconds));
  deliverEventsUntil([&] { return false; }, 0.2);
  ASSERT_EQ(messages.size(), 2u);
  std::sort(messages.begin(), messages.end(),
            [](const MessageBoxEvent& a, const MessageBoxEvent& b) { return a.style < b.style; });
  EXPECT_TRUE(messages[0].message.StartsWith("Certificate for Remoxa Hub NEW-2 needs to be updated before expiration in 36"))
      << messages[0].message;
  EXPECT_EQ(messages[0].style, 260);
  EXPECT_EQ(messages[1].message, "Certificate for Remoxa Hub OLD-1 has expired and needs to be replaced. ");
  EXPECT_EQ(messages[1].style, 516);
}

TEST_F(Manager, ASecondLinkToTheSameHubSerialIsRefused) {
  HubSimulator first;
  HubSimulator second;  // another address, the same serial
  start();
  post(EVT_KNOWN_HUB_ADD, "127.0.0.1", first.port());
  ASSERT_TRUE(active(1));
  post(EVT_KNOWN_HUB_ADD, "127.0.0.1", second.port());
  ASSERT_TRUE(deliverEventsUntil([&] {
    for (const auto& snapshot : states) {
      if (snapshot.connectionId == 2 && snapshot.state == CONN_STATE_CLOSED) return true;
    }
    return false;
  }, kSeconds));
  bool refusedAsDuplicate = false;
  for (const auto& snapshot : states) {
    EXPECT_FALSE(snapshot.connectionId == 1 && snapshot.state == CONN_STATE_CLOSED);
    refusedAsDuplicate |= snapshot.connectionId == 2 && snapshot.state == CONN_STATE_FAILED &&
                          snapshot.clientError == CLOSE_REASON_DUPLICATE;
  }
  EXPECT_TRUE(refusedAsDuplicate);
  EXPECT_EQ(manager->connectionCount(), 1u);
}

// The device bridge reads a connection under the manager's lock while that connection's
// login is being checked against the other connections.
TEST_F(Manager, ALoginCheckedWhileACallerHoldsTheConnectionDoesNotDeadlock) {
  HubSimulator::Options options;
  options.hub.loginAckTiming = SimHubOptions::LoginAckTiming::Never;
  options.hub.loginAck.serverName = "Late hub";
  HubSimulator hub(options);
  ConnectionManager::Timing timing = fastTiming();
  timing.connection.loginWait = std::chrono::minutes(10);  // the test answers the login itself
  start(timing);
  post(EVT_KNOWN_HUB_ADD, "127.0.0.1", hub.port());
  ASSERT_TRUE(deliverEventsUntil([&] { return !states.empty() && states.back().state == CONN_STATE_AUTHENTICATING; },
                                 kSeconds));
  ASSERT_TRUE(hub.expectMessage(MSG_SERVER_PING, std::chrono::seconds(20)).has_value());
  auto reader = std::async(std::launch::async, [&] {
    wxString name;
    manager->withConnection(1, [&](Connection& connection) {
      hub.sendMessage(simhub::loginAck(options.hub.loginAck));
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      name = connection.getServerName();
    });
    return name;
  });
  if (reader.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Nothing can unblock the threads now; end before the suite hangs at its time limit.
    std::fprintf(stderr, "deadlock: the login check and the caller wait for each other\n");
    std::_Exit(1);
  }
  reader.get();
  ASSERT_TRUE(active(1));
  wxString name;
  ASSERT_TRUE(manager->withConnection(1, [&](Connection& connection) { name = connection.getServerName(); }));
  EXPECT_EQ(name, "Late hub");
}

TEST_F(Manager, DroppedWithLiveConnectionsItClosesThem) {
  HubSimulator first;
  HubSimulator::Options other;
  other.hub.loginAck.serverSerial = "SIM-0002";
  HubSimulator second(other);
  start();
  post(EVT_KNOWN_HUB_ADD, "127.0.0.1", first.port());
  post(EVT_KNOWN_HUB_ADD, "127.0.0.1", second.port());
  ASSERT_TRUE(active(1));
  ASSERT_TRUE(active(2));
  manager.reset();  // without the exit chain
  EXPECT_TRUE(first.clientClosed(std::chrono::seconds(20)));
  EXPECT_TRUE(second.clientClosed(std::chrono::seconds(20)));
}

// The forced end of a shutdown that ran out of time says why, in the log, before the
// process is gone.
TEST_F(Manager, AShutdownPastItsLimitLogsWhyBeforeItEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  HubSimulator hub;
  EXPECT_EXIT(
      {
        ConnectionManager::Timing timing = fastTiming();
        timing.shutdownLimit = std::chrono::seconds(0);
        start(timing);
        post(EVT_KNOWN_HUB_ADD, "127.0.0.1", hub.port());
        if (!active(1)) std::_Exit(9);
        platformState.exitStatus = 3;
        postEvent<EVT_STOP_CONNECTIONS>();
        deliverEventsUntil([] { return false; }, kSeconds);
        std::_Exit(8);
      },
      testing::ExitedWithCode(3), "Connections did not close in time, ending now: 1");
}
