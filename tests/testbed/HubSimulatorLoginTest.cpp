// The simulated hub's login and keep-alive, against a raw client over plain TCP that builds
// its messages and reads the hub's by hand, from the layouts alone.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "HubTestClient.h"
#include "TestFrames.h"
#include "testbed/hubsim/HubSimulator.h"

namespace {

using namespace std::chrono_literals;
using namespace testframes;
using Clock = std::chrono::steady_clock;
using Timing = SimHubOptions::LoginAckTiming;

// Bound of the waits that are expected to see nothing.
constexpr auto kLoginQuiet = 100ms;

// These messages consist of the 33-byte header alone. The type stands in byte 0, and the address
// and payload length are zero, so whole messages can be compared directly.
const Bytes kPing = message(12, 0, 0);
const Bytes kPingAck = message(13, 0, 0);
const Bytes kLoginDone = message(11, 0, 0);

// The bytes run from 0xA0 to 0xAF and are all different, so a shifted, reversed or truncated copy
// cannot compare equal.
SimUuid wayspotId() {
  SimUuid id{};
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(0xA0 + i);
  return id;
}

// Every field off its default; the model name is too long for its field and is cut.
SimHubOptions everyField(std::uint32_t length) {
  SimHubOptions hub;
  SimLoginAck& ack = hub.loginAck;
  ack.serverName = "Test Hub";
  ack.serverSerial = "T-1234";
  ack.serverMajor = 3;
  ack.serverMinor = 9;
  ack.serverRevision = 7;
  ack.remoteAdmin = 1;
  // The field holds 256 bytes, from offset 221 up to the interface name at 477. The 300 characters
  // therefore fill it completely and leave no room for a terminating zero.
  ack.modelName = std::string(300, 'M');
  ack.interfaceName = "eth1";
  ack.wayspotAvailable = 1;
  ack.wayspotEnabled = 1;
  ack.wayspotId = wayspotId();
  ack.buildstring = "build 42";
  ack.hubFlags = 0x12345678;
  ack.hubRxBufferSize = 0x81000;
  // This sets the payload length of the acknowledgement apart from its field values, so the same
  // values can be tested at several lengths.
  ack.length = length;
  return hub;
}

// everyField's acknowledgement, from the layout table.
Bytes expectedAck(const SimUuid& uuid, std::uint32_t length) {
  // Offsets count from the start of the message, so the payload begins at 33. The last field, at
  // 839, takes four bytes and ends at 843, which is 33 + 810.
  Bytes ack = message(2, 0, 810);
  ack[33] = 8;
  setText(ack, 34, "Test Hub");
  setText(ack, 162, "T-1234");
  // The uuid is a parameter because the hub picks a new one for the connection. The test has to
  // read it from the report first.
  std::copy(uuid.begin(), uuid.end(), ack.begin() + 201);
  ack[217] = 3;
  ack[218] = 9;
  ack[219] = 7;
  ack[220] = 1;
  setText(ack, 221, std::string(256, 'M'));
  setText(ack, 477, "eth1");
  ack[733] = 1;
  ack[734] = 1;
  const SimUuid id = wayspotId();
  std::copy(id.begin(), id.end(), ack.begin() + 735);
  setText(ack, 755, "build 42");
  setLe32(ack, 835, 0x12345678);
  setLe32(ack, 839, 0x81000);
  // The full layout is built first and then brought to the length under test. At 801 the message
  // ends at byte 834, before the flags at 835. At 809 it loses just the last byte of the buffer
  // size, byte 842.
  return resized(ack, length);
}

HubSimulator::Options withHub(const SimHubOptions& hub) {
  HubSimulator::Options options;
  options.hub = hub;
  return options;
}

// The ack must reach at least byte 217. Callers assert its size before they come here.
SimUuid uuidIn(const Bytes& ack) {
  SimUuid uuid{};
  std::copy(ack.begin() + 201, ack.begin() + 217, uuid.begin());
  return uuid;
}

}  // namespace

// The message is compared as a whole against the hand-built layout, and the login is then finished
// to see whether the hub accepts that at the given length.
TEST(HubSimulatorLogin, AcknowledgesEveryFieldAtEachLengthAndReportsTheLogin) {
  for (const std::uint32_t length : {801u, 802u, 809u, 810u, 900u}) {
    SCOPED_TRACE(length);
    HubSimulator simulator(withHub(everyField(length)));
    HubTestClient client(simulator.port());
    ASSERT_TRUE(client.send(HubTestClient::login("client-7", "bench", 0x900000)));
    // The ping goes out without waiting for the acknowledgement, because the hub by default holds
    // the acknowledgement back until the first ping. The acknowledgement is then read ahead of the
    // ping's answer.
    ASSERT_TRUE(client.send(kPing));
    const Bytes ack = client.receive();
    EXPECT_EQ(client.receive(), kPingAck);
    const auto report = simulator.waitForHub(
        LoopbackClient::kPatience, [](const SimHubReport& r) { return r.uuid.has_value(); });
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(ack, expectedAck(*report->uuid, length));
    // The expected bytes were built from the reported uuid, so the comparison above would also
    // pass if both were all zero. This check rules that out.
    EXPECT_NE(*report->uuid, SimUuid{}) << "a uuid of its own for the connection";
    ASSERT_TRUE(report->login.has_value());
    EXPECT_EQ(report->login->clientId, "client-7");
    EXPECT_EQ(report->login->hostName, "bench");
    EXPECT_EQ(report->login->managerVersion, "3.1.39.4");
    EXPECT_EQ(report->login->managerRxBufferSize, 0x900000u);

    ASSERT_TRUE(client.send(kLoginDone));
    // Length 801 is the one case where finishing the login is a protocol error. From 802 upwards
    // the hub must record the login as done and report no errors.
    if (length > 801) {
      EXPECT_TRUE(simulator.waitForHub(LoopbackClient::kPatience,
                                       [](const SimHubReport& r) { return r.loginDone; }));
      EXPECT_TRUE(simulator.hubReport().protocolErrors.empty());
    } else {
      const auto refused =
          simulator.waitForHub(LoopbackClient::kPatience,
                               [](const SimHubReport& r) { return !r.protocolErrors.empty(); });
      ASSERT_TRUE(refused.has_value()) << "a client must not finish a login it has to refuse";
      EXPECT_FALSE(refused->loginDone);
    }
  }
}

TEST(HubSimulatorLogin, SendsItsAcknowledgementInTheOrderItIsToldTo) {
  HubSimulator afterPing;
  HubTestClient first(afterPing.port());
  ASSERT_TRUE(first.send(HubTestClient::login("a", "b", 1)));
  // The hub must have read the login before silence means anything. Otherwise the quiet period
  // could pass while the login was still on its way.
  ASSERT_TRUE(afterPing.waitForHub(LoopbackClient::kPatience,
                                   [](const SimHubReport& r) { return r.login.has_value(); }));
  EXPECT_TRUE(first.quietFor(kLoginQuiet)) << "by default the hub waits for the first ping";
  ASSERT_TRUE(first.send(kPing));
  const Bytes firstAck = first.receive();
  ASSERT_EQ(firstAck.size(), 33u + 810u);
  EXPECT_EQ(firstAck[0], 2);
  EXPECT_EQ(first.receive(), kPingAck);
  // Version 4, variant 1, and another for the next connection.
  EXPECT_EQ(firstAck[201 + 6] & 0xF0, 0x40);
  // The mask keeps the top two bits of uuid byte 8, which must be 10 in binary, so values from
  // 0x80 to 0xBF pass.
  EXPECT_EQ(firstAck[201 + 8] & 0xC0, 0x80);
  HubTestClient second(afterPing.port());
  EXPECT_EQ(second.logIn().size(), 33u + 810u);
  // The second connection replaced the first and started a new report. Its single ping is the one
  // sent by logIn, and the first client's ping is not counted.
  const SimHubReport report = afterPing.hubReport();
  ASSERT_TRUE(report.uuid.has_value());
  EXPECT_NE(*report.uuid, uuidIn(firstAck));
  EXPECT_EQ(report.serverPings, 1u) << "the report is the new connection's";

  SimHubOptions early;
  early.loginAckTiming = Timing::AfterLogin;
  // With this off, the hub sends the uuid set in loginAck instead of making one up.
  early.newUuidPerConnection = false;
  early.loginAck.uuid = wayspotId();
  HubSimulator atLogin(withHub(early));
  HubTestClient eager(atLogin.port());
  ASSERT_TRUE(eager.send(HubTestClient::login("a", "b", 1)));
  const Bytes earlyAck = eager.receive();
  ASSERT_EQ(earlyAck.size(), 33u + 810u) << "without a ping";
  EXPECT_EQ(uuidIn(earlyAck), wayspotId()) << "the uuid it was given";
  ASSERT_TRUE(eager.send(kPing));
  EXPECT_EQ(eager.receive(), kPingAck);

  SimHubOptions late;
  // This reverses the default order: the ping's answer comes first and the acknowledgement follows
  // it.
  late.loginAckTiming = Timing::AfterFirstPingAnswer;
  HubSimulator afterAnswer(withHub(late));
  HubTestClient patient(afterAnswer.port());
  ASSERT_TRUE(patient.send(HubTestClient::login("a", "b", 1)));
  ASSERT_TRUE(patient.send(kPing));
  EXPECT_EQ(patient.receive(), kPingAck);
  EXPECT_EQ(patient.receive()[0], 2);

  SimHubOptions mute;
  mute.loginAckTiming = Timing::Never;
  HubSimulator never(withHub(mute));
  HubTestClient ignored(never.port());
  ASSERT_TRUE(ignored.send(HubTestClient::login("a", "b", 1)));
  ASSERT_TRUE(ignored.send(kPing));
  EXPECT_EQ(ignored.receive(), kPingAck);
  // Reading the ping's answer first shows that the hub is past the point where the other timings
  // would have sent the acknowledgement, or is just about to pass it. The quiet period covers the
  // rest.
  EXPECT_TRUE(ignored.quietFor(kLoginQuiet));
}

TEST(HubSimulatorLogin, AnswersPingsAfterItsDelayOrNotAtAll) {
  SimHubOptions slow;
  slow.serverPingAnswerDelay = 300ms;
  HubSimulator delaying(withHub(slow));
  HubTestClient client(delaying.port());
  ASSERT_FALSE(client.logIn().empty());
  // The clock is read before the send, so the measured span includes the whole delay. Only a lower
  // bound is checked, and a slow machine cannot fail it.
  const auto sent = Clock::now();
  ASSERT_TRUE(client.send(kPing));
  EXPECT_EQ(client.receive(), kPingAck);
  EXPECT_GE(Clock::now() - sent, 300ms);
  // One ping came from logIn and one was sent here, which makes two.
  EXPECT_TRUE(delaying.waitForHub(LoopbackClient::kPatience,
                                  [](const SimHubReport& r) { return r.serverPings == 2; }));

  SimHubOptions silent;
  silent.answerServerPings = false;
  HubSimulator mute(withHub(silent));
  HubTestClient unanswered(mute.port());
  // The login is sent by hand because logIn also takes the answer to its ping, and this hub gives
  // none.
  ASSERT_TRUE(unanswered.send(HubTestClient::login("a", "b", 1)));
  ASSERT_TRUE(unanswered.send(kPing));
  EXPECT_EQ(unanswered.receive()[0], 2) << "the login is answered all the same";
  EXPECT_TRUE(unanswered.quietFor(kLoginQuiet));
  // The switch acts on the connection that is already open, with no new login needed.
  mute.answerServerPings(true);
  ASSERT_TRUE(unanswered.send(kPing));
  EXPECT_EQ(unanswered.receive(), kPingAck);
  EXPECT_TRUE(mute.hubReport().protocolErrors.empty());
}

TEST(HubSimulatorLogin, PingsTheClientAtItsPeriodAndRecordsTheAnswers) {
  SimHubOptions pinging;
  pinging.clientPingPeriod = 100ms;
  HubSimulator simulator(withHub(pinging));
  HubTestClient client(simulator.port());
  // The start is taken before the login, so the three periods of 100 ms that follow it must fit
  // inside the span and give at least 300 ms.
  const auto start = Clock::now();
  ASSERT_FALSE(client.logIn().empty());
  for (std::uint32_t i = 0; i < 3; ++i) {
    ASSERT_EQ(client.receive(), message(14, 0, 0));
    Bytes answer = message(18, 0, 4);
    // The time fills the four payload bytes, low byte first. It differs in each round, so the
    // report also shows whether the answers were kept in order.
    setLe32(answer, 33, 1700000000 + i);
    ASSERT_TRUE(client.send(answer));
  }
  EXPECT_GE(Clock::now() - start, 300ms) << "one period after the login, and one apart";
  // A successful send does not mean that the hub has read the answer, so the test waits until the
  // third one is recorded.
  const auto report = simulator.waitForHub(LoopbackClient::kPatience, [](const SimHubReport& r) {
    return r.clientPingAcks.size() == 3;
  });
  ASSERT_TRUE(report.has_value());
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(report->clientPingAcks[i].time, 1700000000 + i);
  EXPECT_LE(report->clientPingAcks[0].receivedAt, report->clientPingAcks[1].receivedAt);
  EXPECT_TRUE(report->protocolErrors.empty());
}
