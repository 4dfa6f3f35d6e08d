// A real hub connection against the simulated hub over loopback: login, the model it
// reports, requests and their answers, refusals, keep-alive and closing.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>
#include <memory>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <string>
#include <unistd.h>
#include <vector>
#include <wx/filename.h>

#include "core/ConnectionTexts.h"
#include "core/EventBindings.h"
#include "core/EventBus.h"
#include "hub/ClientCertificate.h"
#include "hub/Connection.h"
#include "hub/HubMessage.h"
#include "hub/LinkFairShare.h"
#include "hub/TCPTransport.h"
#include "testbed/hubsim/HubSimulator.h"
#include "testbed/hubsim/SimHubMessages.h"
#include "testbed/support/StandaloneApplication.h"
#include "testbed/support/TempDir.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FakeClientDriver.h"
#include "tests/hub/CapturingLog.h"

namespace {

using std::chrono::milliseconds;
// Upper limit for waits on the simulator's side, such as waitForHub, expectMessage and
// clientClosed. A passing test normally ends these waits far sooner.
constexpr milliseconds kConnectionBound{20000};
// The same kind of limit for deliverEventsUntil, which takes its bound as a plain number of
// seconds instead of a chrono duration.
constexpr double kConnectionSeconds = 30;

// Runs one real connection per test and records what it reports. The handlers append a copy of
// each delivered payload to a vector, and the tests wait on those vectors and compare them. The
// vectors are read without a lock, which holds only as long as events are delivered on the test's
// own thread.
class HubConnection : public testing::Test {
 protected:
  // Generating a 2048-bit key is slow, so the suite makes one certificate here and SetUp copies it
  // into each test's own directory.
  static void SetUpTestSuite() {
    sharedCertificate = new TempDir;
    ASSERT_TRUE(createClientCertificateOfSize("CN", sharedCertificate->file("rmxu_client_cert.pem"), 2048));
  }
  static void TearDownTestSuite() {
    delete sharedCertificate;
    sharedCertificate = nullptr;
  }
  void SetUp() override {
    // Events left in the queue by an earlier test are delivered before the handlers are bound. In
    // the other order they would be recorded as snapshots of this test's connection.
    deliverQueuedEvents();
    wxCopyFile(sharedCertificate->file("rmxu_client_cert.pem"), config.file("rmxu_client_cert.pem"));
    bindings.bind(EVT_CONNECTION_STATE, &HubConnection::onState, this);
    bindings.bind(EVT_DEVICE_INFO, &HubConnection::onDevice, this);
    bindings.bind(EVT_GROUP_INFO, &HubConnection::onGroup, this);
    bindings.bind(EVT_DEVICE_BIND_ACK, &HubConnection::onBindAck, this);
  }
  void TearDown() override {
    // Runs only for tests that left their connection open. The simulated hub is a local of the
    // test body and is already destroyed by now, so this close has to work with the peer gone.
    if (connection) close(connection->connectionId());
  }

  void onState(wxThreadEvent& event) {
    // A null result from takePayload is skipped, so states holds only real snapshots.
    if (auto snapshot = takePayload<EVT_CONNECTION_STATE>(event)) states.push_back(*snapshot);
  }
  void onDevice(wxThreadEvent& event) {
    if (auto device = takePayload<EVT_DEVICE_INFO>(event)) devices.push_back(*device);
  }
  void onGroup(wxThreadEvent& event) {
    if (auto group = takePayload<EVT_GROUP_INFO>(event)) groups.push_back(*group);
  }
  void onBindAck(wxThreadEvent& event) {
    if (auto ack = takePayload<EVT_DEVICE_BIND_ACK>(event)) bindAcks.push_back(*ack);
  }

  // A descriptor of -1 makes the transport dial the host and port itself;
  // ACloseAtTheStartIsTheOnlyClose passes a connected socket instead. The timing goes in at
  // construction, so a test has to change it before calling this. Assigning to connection destroys
  // a previous one that is still there.
  void connect(std::uint16_t port, bool secure = false, std::uint16_t id = 1) {
    auto transport = std::make_unique<TCPTransport>(-1, &app, "127.0.0.1", port, secure);
    connection = std::make_unique<Connection>(std::move(transport), &app, id, app.clientDriverSlot(), timing);
  }
  // Compares only the newest snapshot. Call states.clear() before waiting for a state the previous
  // connection may have ended in, or the old snapshot satisfies the wait at once. A state that is
  // followed by another within the same round of delivery can be missed, so wait for the last
  // state of a quick sequence.
  bool reached(std::int32_t state) {
    const bool done = deliverEventsUntil(
        [&] {
          // wxLog keeps messages from worker threads in a buffer until the main thread flushes
          // them. Flushing on each poll lets a CapturingLog see what the connection's threads
          // wrote.
          wxLog::FlushActive();
          return !states.empty() && states.back().state == state;
        },
        kConnectionSeconds);
    // The failure is recorded without ending the test, and it lists the states seen so the log
    // shows how far the connection came. The returned value lets the caller stop with ASSERT_TRUE.
    if (!done) {
      std::string seen;
      for (std::int32_t s : stateSequence()) seen += std::to_string(s) + " ";
      ADD_FAILURE() << "states so far: " << seen;
    }
    return done;
  }
  // Closes as the connection manager does: a close request, then deletion on the closed
  // snapshot.
  void close(long id) {
    // The id is a signed long so that -1 can be passed as well as a connection's own number. The
    // object is deleted even if the closed snapshot never came, because a failed EXPECT_TRUE does
    // not leave the function.
    postEventNumber<EVT_CLOSE_CONNECTION>(id);
    EXPECT_TRUE(reached(CONN_STATE_CLOSED));
    connection.reset();
  }
  // The states since the last clear, oldest first, for tests that check the whole path and not
  // just its end.
  std::vector<std::int32_t> stateSequence() const {
    std::vector<std::int32_t> sequence;
    for (const ConnectionEvent& snapshot : states) sequence.push_back(snapshot.state);
    return sequence;
  }

  static TempDir* sharedCertificate;
  // Short enough that closes and keep-alive timeouts do not slow the suite.
  static Connection::Timing fastTiming() {
    Connection::Timing fast;
    fast.delayedClose = milliseconds(200);
    // The silent hub test configures a timeout of 0, so this floor of 2 is what decides how soon
    // that connection gives up.
    fast.keepAliveTimeoutMinimum = 2;
    return fast;
  }
  // Each test runs on a fresh fixture object, so a test may change single limits here without
  // affecting the next one.
  Connection::Timing timing = fastTiming();
  // Must stay declared before app: members are initialised in declaration order, and app takes its
  // path from this directory.
  TempDir config;
  StandaloneApplication app{config.path()};
  EventBindings bindings;
  std::unique_ptr<Connection> connection;
  std::vector<ConnectionEvent> states;
  std::vector<DeviceEvent> devices;
  std::vector<GroupEvent> groups;
  std::vector<BindAckEvent> bindAcks;
};

TempDir* HubConnection::sharedCertificate = nullptr;

// The serial is built from the address, so address 101 gives "SER101" and devices with different
// addresses also differ in serial. The vendor, product and ids are the same for each device.
SimHubOptions::Device device(std::uint32_t address, std::uint8_t group) {
  SimHubOptions::Device entry;
  entry.info.idVendor = 0x1234;
  entry.info.idProduct = 0x5678;
  entry.info.vendor = "Acme";
  entry.info.product = "Gadget";
  entry.info.address = address;
  entry.info.group = group;
  entry.info.deviceSerial = "SER" + std::to_string(address);
  return entry;
}

}  // namespace

TEST_F(HubConnection, LogsInPlainAndOverTls) {
  for (const bool secure : {false, true}) {
    states.clear();
    HubSimulator::Options options;
    options.tls = secure;
    options.hub.loginAck.serverName = "Bench hub";
    options.hub.loginAck.serverSerial = "SN-7";
    HubSimulator hub(options);
    // Both settings are written before connecting. The client id is expected in the login the hub
    // receives, while the name stored under the hub's serial is expected back as localName in the
    // snapshot.
    app.configWriteString("/Settings/ClientId", "client-42");
    app.configWriteString("/Hubs/SN-7", "My bench");
    connect(hub.port(), secure);
    ASSERT_TRUE(reached(CONN_STATE_ACTIVE)) << secure;
    // Compares the full sequence, so a repeated or additional snapshot on the way to active also
    // fails the test.
    EXPECT_EQ(stateSequence(), (std::vector<std::int32_t>{CONN_STATE_CONNECTING, CONN_STATE_AUTHENTICATING, CONN_STATE_ACTIVE}));
    // A reference into states, last used in the uuid comparison below. It stays valid only while
    // no further snapshot is appended, since push_back may move the elements.
    const ConnectionEvent& active = states.back();
    EXPECT_EQ(active.serverName, "Bench hub");
    EXPECT_EQ(active.serverSerial, "SN-7");
    EXPECT_EQ(active.localName, "My bench");
    EXPECT_EQ(active.serverMajor, 4);
    EXPECT_EQ(active.serverRevision, 2);
    EXPECT_EQ(active.secure, secure);
    EXPECT_EQ(active.peer, "127.0.0.1");
    EXPECT_FALSE(active.error);

    // The client turning active does not prove that the hub has finished its own bookkeeping, so
    // the test waits for the login and the uuid to show up in the hub's report before reading it.
    const auto report = hub.waitForHub(
        kConnectionBound, [](const SimHubReport& r) { return r.loginDone && r.uuid.has_value(); });
    ASSERT_TRUE(report.has_value());
    ASSERT_TRUE(report->login.has_value());
    EXPECT_EQ(report->login->clientId, "client-42");
    EXPECT_EQ(report->login->managerVersion, "3.1.39.4");
    EXPECT_EQ(report->login->managerRxBufferSize, app.managerRxBufferSize(0));
    EXPECT_EQ(active.uuid, *report->uuid);
    EXPECT_TRUE(report->protocolErrors.empty());
    const auto firstTwo = hub.received();
    ASSERT_GE(firstTwo.size(), 2u);
    EXPECT_EQ(firstTwo[0].type(), MSG_LOGIN);  // the login first, then the first ping
    EXPECT_EQ(firstTwo[1].type(), MSG_SERVER_PING);
    close(1);
    EXPECT_EQ(states.back().state, CONN_STATE_CLOSED);
  }
}

TEST_F(HubConnection, ReportsTheModelAndUsesADevice) {
  HubSimulator::Options options;
  // One group with two devices in it. Port mask 0x3 has two bits set, matching the two devices
  // added below.
  SimHubOptions::Group group;
  group.info.group = 1;
  group.info.portmask = 0x3;
  group.info.nickname = "Bench";
  options.hub.groups.push_back(group);
  options.hub.devices.push_back(device(101, 1));
  options.hub.devices.push_back(device(102, 1));
  HubSimulator hub(options);
  connect(hub.port());
  ASSERT_TRUE(reached(CONN_STATE_ACTIVE));
  // The vector counts snapshots, not distinct devices: the two entries are the first reports of
  // 101 and 102. Binding one of them later appends another entry for the same address.
  ASSERT_TRUE(deliverEventsUntil([&] { return groups.size() == 1 && devices.size() == 2; },
                                 kConnectionSeconds));
  EXPECT_EQ(groups[0].nickname, "Bench");
  EXPECT_EQ(groups[0].connectionId, 1);
  EXPECT_EQ(devices[0].address, 101u);
  EXPECT_EQ(devices[0].state, 1);
  EXPECT_EQ(devices[0].serverSerial, "SIM-0001");
  EXPECT_EQ(devices[0].connectionUUID, states.back().uuid);

  QualifiedAddressPayload use;
  use.address = 102;
  use.connectionId = 1;
  postEvent<EVT_BIND_DEVICE>(use);
  // The acknowledgement and the changed device state arrive as separate events, so the wait asks
  // for both and does not depend on which comes first.
  ASSERT_TRUE(deliverEventsUntil([&] { return !bindAcks.empty() && devices.back().state == 2; },
                                 kConnectionSeconds));
  EXPECT_EQ(bindAcks[0].address, 102u);
  EXPECT_EQ(bindAcks[0].result, 0);
  EXPECT_EQ(devices.back().address, 102u);
  EXPECT_TRUE(devices.back().isUsedByThisClient());
}

TEST_F(HubConnection, RefusedLoginsFailThenClose) {
  struct Case {
    const char* name;
    std::function<void(SimHubOptions&)> setUp;
    std::int32_t clientError;
    std::int32_t serverError;
    const char* reason;
  };
  // In each row exactly one of the two codes is nonzero: clientError when the client itself
  // rejects the acknowledgement, serverError when the hub sent an error. With a serverError of 3,
  // for example, the snapshot must carry 3 there and 0 as clientError.
  const std::vector<Case> cases = {
      {"short acknowledgement", [](SimHubOptions& hub) { hub.loginAck.length = 801; }, CLOSE_REASON_INCOMPATIBLE, 0, "Incompatible Hub"},
      {"other protocol", [](SimHubOptions& hub) { hub.loginAck.protocolVersion = 7; }, CLOSE_REASON_INCOMPATIBLE, 0, "Incompatible Hub"},
      {"too many clients", [](SimHubOptions& hub) { hub.loginAck.serverError = 3; }, 0, 3, "Too many Clients"},
  };
  app.configWriteInt("/Transport/KeepAlivePeriod", 1, true);  // the close follows within a period
  for (const Case& c : cases) {
    states.clear();
    HubSimulator::Options options;
    c.setUp(options.hub);
    HubSimulator hub(options);
    connect(hub.port());
    ASSERT_TRUE(reached(CONN_STATE_FAILED)) << c.name;
    EXPECT_EQ(states.back().clientError, c.clientError) << c.name;
    EXPECT_EQ(states.back().serverError, c.serverError) << c.name;
    EXPECT_EQ(connection->getCloseReasonText(), c.reason) << c.name;
    // The hub must not count the login as done, whichever side refused it.
    EXPECT_FALSE(hub.hubReport().loginDone) << c.name;
    // Without the link the keep-alive asks for the close; the manager then deletes it.
    ASSERT_TRUE(reached(CONN_STATE_CLOSED)) << c.name;
    connection.reset();
  }
  states.clear();
  HubSimulator hub;
  // Set only after the table has run, so those cases fail for their own reasons. "SIM-0001" is the
  // serial the simulator reports when the options do not set one.
  app.duplicateCheck = [](const wxString& serial, std::uint16_t) { return serial == "SIM-0001"; };
  connect(hub.port());
  ASSERT_TRUE(reached(CONN_STATE_FAILED));
  EXPECT_EQ(states.back().clientError, CLOSE_REASON_DUPLICATE);
  ASSERT_TRUE(reached(CONN_STATE_CLOSED));
  connection.reset();
}

TEST_F(HubConnection, ConnectFailuresCloseAfterTheirDelay) {
  // A port nobody listens on.
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  // The port in the zeroed address is 0, which makes bind pick a free one, and getsockname reads
  // back which. The socket never listens and is closed before the connection dials that port, so
  // the attempt is refused.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  connect(ntohs(address.sin_port));
  ASSERT_TRUE(reached(CONN_STATE_CLOSED));
  connection.reset();
  ASSERT_GE(states.size(), 2u);
  EXPECT_EQ(states.front().state, CONN_STATE_CONNECTING);
  // The connection ends with the error flag set but clientError 0: the attempt failed, as opposed
  // to the client deciding against this hub. The hidden hub below is the opposite case.
  EXPECT_TRUE(states.back().error);
  EXPECT_EQ(states.back().clientError, 0);

  states.clear();
  HubSimulator hidden;
  // Answers true only for the query by name. The hub behind it is running and reachable, so a
  // close can only come from this check and not from a failed connect.
  app.hiddenHubCheck = [](const wxString& host, std::uint32_t, bool byName) { return byName && host == "127.0.0.1"; };
  connect(hidden.port());
  ASSERT_TRUE(reached(CONN_STATE_CLOSED));
  connection.reset();
  EXPECT_EQ(states.back().clientError, CLOSE_REASON_HIDDEN);
  EXPECT_EQ(connectionStateText(states.back().state, false, states.back().error, 0, states.back().clientError), "Hidden Hub");
  EXPECT_FALSE(hidden.waitForClient(milliseconds(100)));  // no connection was attempted
}

TEST_F(HubConnection, ClosingOneOrAll) {
  HubSimulator first;
  connect(first.port(), false, 1);
  ASSERT_TRUE(reached(CONN_STATE_ACTIVE));
  // Events are delivered before the state is checked, so the request for id 2 has been handled by
  // then. Without that the check would pass simply because nothing had happened yet.
  postEventNumber<EVT_CLOSE_CONNECTION>(2);  // another connection's id
  deliverQueuedEvents();
  EXPECT_EQ(states.back().state, CONN_STATE_ACTIVE);
  // The id -1 addresses whichever connections exist, so it must close connection 1 without naming
  // it.
  close(-1);
}

TEST_F(HubConnection, AnswersTheHubsPingsAndGivesUpOnASilentHub) {
  HubSimulator::Options options;
  options.hub.clientPingPeriod = milliseconds(100);
  HubSimulator hub(options);
  app.configWriteInt("/Transport/KeepAlivePeriod", 1, false);
  app.configWriteInt("/Transport/KeepAliveTimeout", 0, true);  // raised to its minimum
  connect(hub.port());
  ASSERT_TRUE(reached(CONN_STATE_ACTIVE));
  // Two acknowledgements, at a ping period of 100 ms, show that the client keeps answering and did
  // not just answer once.
  const auto answered = hub.waitForHub(
      kConnectionBound, [](const SimHubReport& r) { return r.clientPingAcks.size() >= 2; });
  ASSERT_TRUE(answered.has_value());
  // The time in the acknowledgement is compared as seconds since the epoch. The first of the two
  // may be a little old by now, hence the allowance of five seconds.
  const auto now = static_cast<std::uint32_t>(std::time(nullptr));
  EXPECT_LE(now - answered->clientPingAcks[0].time, 5u);

  // The hub falls silent: no more pings either way; the client closes after the timeout.
  HubSimulator::Options silentOptions;
  silentOptions.hub.answerServerPings = false;
  states.clear();
  close(1);
  // Removes the closed snapshot of the first connection; otherwise the state list would begin with
  // a close that has nothing to do with the silent hub.
  states.clear();
  HubSimulator silent(silentOptions);
  connect(silent.port());
  ASSERT_TRUE(reached(CONN_STATE_ACTIVE));
  // No close request is posted here, so the closed state must come from the client giving up by
  // itself. Calling back() is valid because the active snapshot has already been recorded.
  EXPECT_TRUE(deliverEventsUntil([&] { return states.back().state == CONN_STATE_CLOSED; }, 40));
  connection.reset();
}

TEST_F(HubConnection, NothingButTheLoginCountsBeforeTheLogin) {
  HubSimulator::Options options;
  options.hub.loginAckTiming = SimHubOptions::LoginAckTiming::Never;
  options.hub.devices.push_back(device(101, 1));
  HubSimulator hub(options);
  // Ten minutes keeps the login limit out of this test, so the link stays in the authenticating
  // state while the early messages are sent.
  timing.loginWait = std::chrono::minutes(10);
  connect(hub.port());
  ASSERT_TRUE(reached(CONN_STATE_AUTHENTICATING));
  // The client's ping goes out although no login has been acknowledged, and its arrival shows the
  // link working in both directions before the early messages follow.
  ASSERT_TRUE(hub.expectMessage(MSG_SERVER_PING, kConnectionBound).has_value());
  SimDeviceInfo early = device(7, 1).info;
  ASSERT_TRUE(hub.sendMessage(simhub::deviceInfo(early)));
  ASSERT_TRUE(hub.sendMessage(simhub::useDeviceRequest(7)));
  // A ping after them shows the connection has read both.
  ASSERT_TRUE(hub.sendMessage(simhub::clientPing()));
  ASSERT_TRUE(hub.expectMessage(MSG_CLIENT_PING_ACK, kConnectionBound).has_value());
  deliverQueuedEvents();
  // The device report was read but must not have reached the application, and the use request must
  // not have moved the connection on.
  EXPECT_TRUE(devices.empty());
  EXPECT_EQ(states.back().state, CONN_STATE_AUTHENTICATING);
}

// A peer that completes TLS and answers every ping, but never the login, would keep its
// link (and its threads and descriptors) for as long as it answers.
TEST_F(HubConnection, ALinkThatIsNeverLoggedInEnds) {
  HubSimulator::Options options;
  options.tls = true;
  options.hub.loginAckTiming = SimHubOptions::LoginAckTiming::Never;
  HubSimulator hub(options);
  // The same figure appears in the log text expected below, so the two have to be changed
  // together.
  timing.loginWait = milliseconds(500);
  // Created before connecting so that it is in place for whatever the connection logs, including
  // from its threads.
  CapturingLog log;
  connect(hub.port(), true);
  ASSERT_TRUE(reached(CONN_STATE_CLOSED));
  // The path goes straight from authenticating to closed: an unanswered login is not reported as a
  // failed one first.
  EXPECT_EQ(stateSequence(),
            (std::vector<std::int32_t>{CONN_STATE_CONNECTING, CONN_STATE_AUTHENTICATING, CONN_STATE_CLOSED}));
  EXPECT_TRUE(states.back().error);
  // The lambda that joins the captured texts runs only when the check fails, because gtest
  // evaluates the streamed message only then.
  EXPECT_TRUE(log.contains("did not answer the login within 500 ms, closing connection 1")) << [&] {
    std::string seen;
    for (const wxString& text : log.texts()) seen += text.ToStdString() + "\n";
    return seen;
  }();
  EXPECT_TRUE(hub.clientClosed(kConnectionBound));
  connection.reset();
}

TEST_F(HubConnection, AnOversizedMessageIsDroppedAndSendingGoesOn) {
  HubSimulator hub;
  connect(hub.port());
  ASSERT_TRUE(reached(CONN_STATE_ACTIVE));
  // The payload alone already takes up the whole limit, so the header in front of it is the
  // excess.
  connection->queueTxMessage(allocateMessage(MSG_CTRL_REQUEST, 1, connection->maxMessageSize()));  // 33 bytes too many
  // Small and valid, queued behind the oversized one. Its arrival proves that the drop neither
  // stopped the sender nor closed the link.
  connection->queueTxMessage(allocateMessage(MSG_DEVICE_UNBIND, 99, 0));
  EXPECT_TRUE(hub.expectMessage(MSG_DEVICE_UNBIND, kConnectionBound).has_value());
  // A short wait is enough, since a message queued later has already arrived.
  EXPECT_FALSE(hub.expectMessage(MSG_CTRL_REQUEST, milliseconds(100)).has_value());
  EXPECT_EQ(states.back().state, CONN_STATE_ACTIVE);
}

// More 64 KiB bulk transfers than a loopback link's socket buffers can take in, at the most
// the kernel lets the receiving and the sending side grow to (their data does not compress).
std::uint32_t moreBulkTransfersThanTheBuffersHold() {
  // Each file holds three numbers, the least, initial and greatest buffer size in bytes, and only
  // the greatest counts here. With 6291456 for receiving and 4194304 for sending, the sum 10485760
  // divided by 65536 gives 160, and the extra 64 make it 224 transfers. A file that cannot be read
  // adds 0.
  std::size_t largest = 0;
  for (const char* limits : {"/proc/sys/net/ipv4/tcp_rmem", "/proc/sys/net/ipv4/tcp_wmem"}) {
    std::ifstream file(limits);
    std::size_t least = 0;
    std::size_t initial = 0;
    std::size_t most = 0;
    file >> least >> initial >> most;
    largest += most;
  }
  return static_cast<std::uint32_t>(largest / (64 * 1024) + 64);
}

TEST_F(HubConnection, AControlRequestOvertakesQueuedBulkTransfers) {
  HubSimulator hub;
  connect(hub.port());
  ASSERT_TRUE(reached(CONN_STATE_ACTIVE));
  // The hub reads nothing for a while: the socket buffers fill and the rest queues up.
  hub.stopReading();
  const std::uint32_t kBulkTransfers = moreBulkTransfersThanTheBuffersHold();
  std::vector<std::uint8_t> noise(64 * 1024);
  // A fixed seed gives the same bytes on each run, and random bytes do not shrink under
  // compression. Data that compressed well could fit into the socket buffers, leaving nothing
  // queued for the control request to overtake.
  std::mt19937 random(7);
  for (std::uint8_t& byte : noise) byte = static_cast<std::uint8_t>(random());
  // Tags run from 1 upwards in queueing order, which is what lets the end of the test check that
  // order from the tags alone.
  for (std::uint32_t tag = 1; tag <= kBulkTransfers; ++tag) {
    MessageBuffer bulk = allocateMessage(MSG_BULK_INT_REQUEST, 5, 64 * 1024);
    std::copy(noise.begin(), noise.end(), bulk.get() + kHubHeaderSize);
    le::put32(bulk.get() + hubheader::kRequestTag, tag);
    connection->queueTxMessage(std::move(bulk));
  }
  MessageBuffer control = allocateMessage(MSG_CTRL_REQUEST, 5, 8);
  le::put32(control.get() + hubheader::kRequestTag, 1000);
  connection->queueTxMessage(std::move(control));
  // Queued last, in the ordinary lane: once it is in, every bulk transfer is.
  connection->queueTxMessage(allocateMessage(MSG_DEVICE_UNBIND, 99, 0));
  // Must come after everything is queued. If the hub read earlier, the bulk transfers could drain
  // before the control request was there to pass them.
  hub.resumeReading();

  // This message was queued last and does not pass the bulk transfers, so once it is here the list
  // of received messages is complete.
  ASSERT_TRUE(hub.expectMessage(MSG_DEVICE_UNBIND, kConnectionBound).has_value());
  std::vector<std::uint32_t> order;
  for (const SimMessage& message : hub.received()) {
    if (message.type() == MSG_CTRL_REQUEST || message.type() == MSG_BULK_INT_REQUEST) {
      order.push_back(message.requestTag());
    }
  }
  // Stops the test if a message was lost or doubled, since the positions compared below would then
  // mean nothing.
  ASSERT_EQ(order.size(), kBulkTransfers + 1);
  const auto controlAt = std::find(order.begin(), order.end(), 1000u);
  // How many transfers had already gone into the socket buffers is unknown, so only the last place
  // is ruled out. With 224 transfers, positions 0 to 223 pass and 224 means the control request
  // waited behind them all.
  EXPECT_LT(controlAt - order.begin(), static_cast<std::ptrdiff_t>(kBulkTransfers))
      << "the control request left behind every bulk transfer";
  // The bulk transfers keep their own order.
  order.erase(controlAt);
  for (std::uint32_t i = 0; i < kBulkTransfers; ++i) EXPECT_EQ(order[i], i + 1);
}

namespace {

constexpr std::uint32_t kBulkInSize = 64 * 1024;

// The request is small itself, but asks for 64 KiB to come back, and that is what loads the link.
// The payload is 13 bytes: the endpoint at 0, with its top bit set for IN, the transfer type at 5
// and the wanted length at 9, ending exactly at the last byte.
MessageBuffer bulkInRequest(std::uint32_t address, std::uint32_t tag) {
  MessageBuffer request = allocateMessage(MSG_BULK_INT_REQUEST, address, 13);
  request[kHubHeaderSize] = 0x81;
  le::put32(request.get() + kHubHeaderSize + 5, 3);  // bulk
  le::put32(request.get() + kHubHeaderSize + 9, kBulkInSize);
  le::put32(request.get() + hubheader::kRequestTag, tag);
  return request;
}

// What another device waits on: a control request, or an interrupt IN request.
struct WaitingWork {
  const char* name;
  // Has to pair with the answer type below it, as the test sends one and then plays the hub's part
  // with the other.
  std::uint8_t requestType;
  std::uint8_t answerType;
};

// Bulk and interrupt requests share one message type, so the type word at offset 5 tells them
// apart: 1 here against 3 in bulkInRequest. For a control request the payload is left as
// allocated, because the test needs only its type, address and tag.
MessageBuffer waitingRequest(const WaitingWork& work, std::uint32_t address, std::uint32_t tag) {
  MessageBuffer request = allocateMessage(work.requestType, address, 13);
  if (work.requestType == MSG_BULK_INT_REQUEST) {
    request[kHubHeaderSize] = 0x83;
    le::put32(request.get() + kHubHeaderSize + 5, 1);  // interrupt
    le::put32(request.get() + kHubHeaderSize + 9, 8);
  }
  le::put32(request.get() + hubheader::kRequestTag, tag);
  return request;
}

// Repeats the request's address and tag, so the answer matches the request that is waiting. It is
// returned as plain bytes, header plus 12 bytes of payload, in the form sendMessage takes.
std::vector<std::uint8_t> answerTo(const WaitingWork& work, std::uint32_t address, std::uint32_t tag) {
  MessageBuffer answer = allocateMessage(work.answerType, address, 12);
  le::put32(answer.get() + hubheader::kRequestTag, tag);
  return std::vector<std::uint8_t>(answer.get(), answer.get() + kHubHeaderSize + 12);
}

// The address filter matters: device 6's interrupt request has the same message type and would
// otherwise be listed among device 5's bulk requests. The tags come in order of arrival.
std::vector<std::uint32_t> bulkTagsReceived(const HubSimulator& hub) {
  std::vector<std::uint32_t> tags;
  for (const SimMessage& message : hub.received()) {
    if (message.type() == MSG_BULK_INT_REQUEST && message.address() == 5) tags.push_back(message.requestTag());
  }
  return tags;
}

// AHeldBulkRequestWaitsOnlyItsLimit takes the control entry by index 0, so keep it first.
const WaitingWork kWaitingWork[] = {{"control", MSG_CTRL_REQUEST, MSG_CTRL_ACK},
                                    {"interrupt", MSG_BULK_INT_REQUEST, MSG_BULK_INT_ACK}};

}  // namespace

// The hub answers in arrival order down the one stream, so every bulk IN request out ahead of
// another device's control or interrupt answer delays that answer by its data: while such
// work waits, only the budget's worth of bulk requests is out, and the rest of that device's
// messages wait behind them, in order, while other devices' messages pass.
TEST_F(HubConnection, BulkRequestsStayWithinTheBudgetWhileAnotherDeviceWaits) {
  constexpr std::uint32_t kBulkRequests = 8;
  // How many whole requests fit the budget, counted by the data they ask for. A budget of 256 KiB,
  // for instance, would give 4, and tags 1 to 4 would be expected before the answer. The test
  // shows holding only while this stays below the eight requests queued.
  const std::uint32_t budgetRequests = LinkFairShare::kBulkBudgetBytes / kBulkInSize;
  // Only the answer lets the held requests go: neither time limit may end the wait here.
  timing.bulkShare.holdLimit = std::chrono::minutes(10);
  timing.bulkShare.linger = milliseconds(0);
  for (const WaitingWork& work : kWaitingWork) {
    SCOPED_TRACE(work.name);
    HubSimulator hub;
    connect(hub.port());
    ASSERT_TRUE(reached(CONN_STATE_ACTIVE));
    // Device 6 is none of the hub's, so only this test answers its request.
    connection->queueTxMessage(waitingRequest(work, 6, 1000));
    // Device 6's request must have left before the bulk requests are queued, so that they meet a
    // link on which another device is already waiting.
    ASSERT_TRUE(hub.expectMessage(work.requestType, kConnectionBound).has_value());
    for (std::uint32_t tag = 1; tag <= kBulkRequests; ++tag) connection->queueTxMessage(bulkInRequest(5, tag));
    // Belongs to device 99, so it may pass the held requests of device 5. Its arrival marks the
    // point where whatever was allowed out has gone out.
    connection->queueTxMessage(allocateMessage(MSG_DEVICE_UNBIND, 99, 0));
    ASSERT_TRUE(hub.expectMessage(MSG_DEVICE_UNBIND, kConnectionBound).has_value());
    std::vector<std::uint32_t> first;
    for (std::uint32_t tag = 1; tag <= budgetRequests; ++tag) first.push_back(tag);
    EXPECT_EQ(bulkTagsReceived(hub), first) << "bulk requests beyond the budget went out while device 6 waited";

    // The answer ends device 6's wait. With a linger of 0 the held requests may then go, and they
    // must follow the first ones in tag order.
    ASSERT_TRUE(hub.sendMessage(answerTo(work, 6, 1000)));
    std::vector<std::uint32_t> all;
    for (std::uint32_t tag = 1; tag <= kBulkRequests; ++tag) all.push_back(tag);
    EXPECT_TRUE(deliverEventsUntil([&] { return bulkTagsReceived(hub).size() == kBulkRequests; },
                                   kConnectionSeconds));
    EXPECT_EQ(bulkTagsReceived(hub), all);
    close(1);
    states.clear();
  }
}

// A device that never answers (or a request the hub holds open) cannot stop another device's
// bulk traffic: a held request goes once it has waited its limit.
TEST_F(HubConnection, AHeldBulkRequestWaitsOnlyItsLimit) {
  constexpr std::uint32_t kBulkRequests = 8;
  // The limits are the reverse of the previous test: 50 ms for holding and ten minutes of linger.
  // Device 6 is never answered, so only the hold limit can release the remaining requests.
  timing.bulkShare.holdLimit = milliseconds(50);
  timing.bulkShare.linger = std::chrono::minutes(10);
  HubSimulator hub;
  connect(hub.port());
  ASSERT_TRUE(reached(CONN_STATE_ACTIVE));
  connection->queueTxMessage(waitingRequest(kWaitingWork[0], 6, 1000));
  for (std::uint32_t tag = 1; tag <= kBulkRequests; ++tag) connection->queueTxMessage(bulkInRequest(5, tag));
  std::vector<std::uint32_t> all;
  for (std::uint32_t tag = 1; tag <= kBulkRequests; ++tag) all.push_back(tag);
  EXPECT_TRUE(deliverEventsUntil([&] { return bulkTagsReceived(hub).size() == kBulkRequests; },
                                 kConnectionSeconds));
  EXPECT_EQ(bulkTagsReceived(hub), all);
}

namespace {

// Returns a connected loopback socket, or -1 after closing the descriptor when the connect fails.
// On success the caller passes the descriptor on to a TCPTransport and does not close it itself.
int connectedSocket(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// An isochronous OUT request of two packets of 8 bytes (the direction bit of the endpoint clear).
MessageBuffer isoOutRequest() {
  // The payload is 17 + 12 * 2 + 16 = 57 bytes: fixed fields, one 12-byte entry per packet, then
  // the data. Offsets here count from the start of the message, so with a 33-byte header the
  // entries begin at 33 + 17 = 50 and the second packet's length sits at 62.
  constexpr std::uint32_t kPackets = 2;
  MessageBuffer request = allocateMessage(MSG_ISO_REQUEST, 5, 17 + 12 * kPackets + 16);
  request[33] = 0x02;
  le::put32(request.get() + 46, kPackets);
  for (std::uint32_t i = 0; i < kPackets; ++i) le::put32(request.get() + 50 + 12 * i, 8);
  return request;
}

struct CloseRequestCounter {
  void onClose(wxThreadEvent& event) {
    // Without Skip the event would stop at this handler, and the connection might never see the
    // close request being counted.
    event.Skip();
    ++count;
  }
  int count = 0;
  EventBindings bindings;
};

}  // namespace

// A close requested the moment the link starts must hold: the keep-alive thread may not
// undo it and ask for a second close of its own later.
TEST_F(HubConnection, ACloseAtTheStartIsTheOnlyClose) {
  HubSimulator hub;
  // Whether the close meets the starting keep-alive thread depends on scheduling, so it is tried
  // twenty times, each round with a new counter and an empty state list.
  for (int round = 0; round < 20; ++round) {
    CloseRequestCounter counter;
    counter.bindings.bind(EVT_CLOSE_CONNECTION, &CloseRequestCounter::onClose, &counter);
    states.clear();
    // The socket is connected beforehand, so the link can start at once and the close below falls
    // into its start.
    const int fd = connectedSocket(hub.port());
    ASSERT_GE(fd, 0);
    connection = std::make_unique<Connection>(std::make_unique<TCPTransport>(fd, &app, "127.0.0.1", hub.port(), false),
                                              &app, 1, app.clientDriverSlot(), timing);
    close(1);
    // The one request counted is the one close() posted. A second, posted by the keep-alive
    // thread, would make it 2.
    EXPECT_EQ(counter.count, 1) << "round " << round;
  }
}

// A connection dropped by its owner without the close request still ends its threads.
TEST_F(HubConnection, DeletingAnOpenConnectionClosesIt) {
  HubSimulator hub;
  connect(hub.port());
  ASSERT_TRUE(reached(CONN_STATE_ACTIVE));
  connection.reset();
  EXPECT_TRUE(hub.clientClosed(kConnectionBound));
  // No events were delivered while the object was being destroyed, so its closed snapshot is still
  // in the queue and has to be fetched before the state is read.
  deliverQueuedEvents();
  EXPECT_EQ(states.back().state, CONN_STATE_CLOSED);
}

// The local acknowledgement of an isochronous OUT request reaches the driver a little after
// the request left, and nothing of the link touches the driver once the link is gone.
TEST_F(HubConnection, LocalIsoOutAcknowledgementsEndWithTheLink) {
  // The setting and the driver slot are both filled before connecting, so the link finds them from
  // its start.
  app.configWriteBool("/General/OptimizeIsoOut", true);
  auto driver = std::make_unique<FakeClientDriver>();
  app.clientDriverSlot() = driver.get();
  HubSimulator hub;
  connect(hub.port());
  ASSERT_TRUE(reached(CONN_STATE_ACTIVE));
  connection->queueTxMessage(isoOutRequest());
  ASSERT_TRUE(hub.expectMessage(MSG_ISO_REQUEST, kConnectionBound).has_value());
  ASSERT_TRUE(deliverEventsUntil(
      [&] {
        // The driver's queue is filled from another thread, so each look at it takes the driver's
        // mutex.
        std::lock_guard<std::mutex> lock(driver->mutex);
        return !driver->queued.empty();
      },
      kConnectionSeconds));
  {
    std::lock_guard<std::mutex> lock(driver->mutex);
    ASSERT_EQ(driver->queued.size(), 1u);
    EXPECT_EQ(messageType(driver->queued[0].message.get()), MSG_ISO_ACK);
    // The acknowledged length is the sum over the packets: 2 packets of 8 bytes make 16.
    EXPECT_EQ(le::get32(driver->queued[0].message.get() + 33), 16u);
    EXPECT_EQ(driver->queued[0].connectionId, 1);
  }
  // A burst right before the close makes it likely that acknowledgements are still pending when
  // the link ends, which is the case under test.
  for (int i = 0; i < 50; ++i) connection->queueTxMessage(isoOutRequest());
  close(1);
  // The slot is emptied before the driver is freed, so the application is not left with a pointer
  // to a deleted object.
  app.clientDriverSlot() = nullptr;
  driver.reset();
  // Time for a late delivery to show itself (under the address checker) if one were pending.
  deliverEventsUntil([] { return false; }, 0.1);
}

// The peer queries are for any thread, also while the link closes and its TLS session goes.
TEST_F(HubConnection, PeerQueriesWhileTheLinkCloses) {
  HubSimulator::Options options;
  options.tls = true;
  HubSimulator hub(options);
  connect(hub.port(), true);
  ASSERT_TRUE(reached(CONN_STATE_ACTIVE));
  EXPECT_TRUE(connection->getPeerCertificateText().StartsWith("SSL Subject:"));
  std::atomic<bool> done{false};
  std::thread asker([&] {
    while (!done) {
      connection->getPeerCertificateText();
      connection->getPeerAddressString();
    }
  });
  // Posts the request directly and does not call close(), because close() would delete the
  // connection while the asking thread still uses it. The thread is joined first and the object
  // deleted last.
  postEventNumber<EVT_CLOSE_CONNECTION>(1);
  EXPECT_TRUE(reached(CONN_STATE_CLOSED));
  done = true;
  asker.join();
  // The certificate text belongs to the live TLS session; after the close the query must still be
  // valid and return an empty text.
  EXPECT_EQ(connection->getPeerCertificateText(), "");
  connection.reset();
}

namespace {

// The certificate file again, its key now encrypted with the password.
void writeWithEncryptedKey(const wxString& from, const wxString& to, const std::string& password) {
  // The file is opened once for the key and once for the certificate, so the order of the two
  // blocks in it does not matter. A failed ASSERT leaves only this helper, not the calling test.
  BIO* in = BIO_new_file(from.utf8_str(), "r");
  ASSERT_NE(in, nullptr);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  in = BIO_new_file(from.utf8_str(), "r");
  X509* certificate = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  ASSERT_NE(key, nullptr);
  ASSERT_NE(certificate, nullptr);
  BIO* out = BIO_new_file(to.utf8_str(), "w");
  // Passing a cipher and a password makes OpenSSL write the key block encrypted; the certificate
  // after it stays readable. Loading the result therefore needs the password.
  EXPECT_EQ(PEM_write_bio_PrivateKey(out, key, EVP_aes_128_cbc(), reinterpret_cast<const unsigned char*>(password.data()),
                                     static_cast<int>(password.size()), nullptr, nullptr),
            1);
  EXPECT_EQ(PEM_write_bio_X509(out, certificate), 1);
  // Freeing the file BIO closes the file and writes out what is buffered, which has to happen
  // before the application opens it.
  BIO_free(out);
  X509_free(certificate);
  EVP_PKEY_free(key);
}

// Counts the requests for a key password and deliberately leaves each one unanswered, so the
// asking connection keeps waiting.
struct PasswordRequests {
  void onRequest(wxThreadEvent& event) {
    if (takePayload<EVT_GET_SSL_PASSWORD>(event)) ++asked;
  }
  int asked = 0;
  EventBindings bindings;
};

}  // namespace

// A key password nobody answers holds up neither the other hubs' TLS starts nor this
// link's own close.
TEST_F(HubConnection, AnUnansweredKeyPasswordHoldsUpNothingElse) {
  PasswordRequests requests;
  requests.bindings.bind(EVT_GET_SSL_PASSWORD, &PasswordRequests::onRequest, &requests);
  writeWithEncryptedKey(config.file("rmxu_client_cert.pem"), config.file("locked.pem"), "s3cret");
  app.configWriteString("/General/SSLClientCert", config.file("locked.pem"));
  HubSimulator::Options options;
  options.tls = true;
  HubSimulator lockedHub(options);
  connect(lockedHub.port(), true, 1);
  // Once the request is seen, the first connection has read the locked file's path and is waiting
  // for its password. Only then may the setting be switched back for the second connection.
  ASSERT_TRUE(deliverEventsUntil([&] { return requests.asked == 1; }, kConnectionSeconds));

  app.configWriteString("/General/SSLClientCert", config.file("rmxu_client_cert.pem"));
  HubSimulator openHub(options);
  // Kept in a local because the fixture holds a single connection. TearDown does not know about
  // it, so the test closes and deletes it itself.
  auto second = std::make_unique<Connection>(std::make_unique<TCPTransport>(-1, &app, "127.0.0.1", openHub.port(), true),
                                             &app, 2, app.clientDriverSlot(), timing);
  // Two connections report into the same list, so the newest snapshot may belong to either. This
  // searches the whole list for the given id and state, where reached() would look only at the
  // last entry.
  const auto reachedBy = [&](std::uint16_t id, std::int32_t state) {
    return deliverEventsUntil(
        [&] {
          for (const ConnectionEvent& snapshot : states) {
            if (snapshot.connectionId == id && snapshot.state == state) return true;
          }
          return false;
        },
        kConnectionSeconds);
  };
  EXPECT_TRUE(reachedBy(2, CONN_STATE_ACTIVE));
  // The password is still unanswered at this point, so this close has to end a connection that is
  // in the middle of its TLS start.
  postEventNumber<EVT_CLOSE_CONNECTION>(1);
  EXPECT_TRUE(reachedBy(1, CONN_STATE_CLOSED));
  connection.reset();
  postEventNumber<EVT_CLOSE_CONNECTION>(2);
  EXPECT_TRUE(reachedBy(2, CONN_STATE_CLOSED));
  second.reset();
  // The second connection's key is not encrypted and closing the first must not ask again, so the
  // count stays at 1.
  EXPECT_EQ(requests.asked, 1);
}
