// The simulated hub's scripted bind answers, its device passwords and the changes a test
// announces (a device or group becoming free, or being taken from the client), read by a raw
// client over plain TCP from the layouts alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "HubTestClient.h"
#include "TestFrames.h"
#include "testbed/hubsim/HubSimulator.h"

namespace {

using namespace testframes;

// Frames carry this number little-endian at offset 25; requests about the group carry the group's
// number through the same argument of message().
constexpr std::uint32_t kAddress = 1001;
constexpr std::uint8_t kGroup = 1;
// Whole sizes of the announcements: device information of 501 payload bytes, group
// information of 222.
constexpr std::size_t kDeviceInfoSize = 33 + 501;
// Both sizes count a header of 33 bytes, so payload fields start at offset 33. The two sizes
// differ, which lets logIn tell the announcements apart by length alone.
constexpr std::size_t kGroupInfoSize = 33 + 222;
// Offsets of the fields these tests read.
constexpr std::size_t kResult = 33;
// The offsets below count from the start of the whole frame, header included. Flags read 1 for
// something offered and free, and 3 while a client uses it.
constexpr std::size_t kDeviceFlags = 170;
constexpr std::size_t kDeviceUuid = 171;
constexpr std::size_t kDeviceClientId = 260;
constexpr std::size_t kGroupUuid = 35;
constexpr std::size_t kGroupFlags = 254;

// The identity of the other client; all sixteen bytes are non-zero, so a cleared field cannot be
// mistaken for it.
const Bytes kOtherUuid(16, 0xAB);

// One device in one group, both free, or with `heldElsewhere` both reported in use by another
// client until the test tells the simulator that they are free.
HubSimulator::Options oneOfEach(bool heldElsewhere) {
  HubSimulator::Options options;
  SimHubOptions::Group group;
  group.info.group = kGroup;
  SimHubOptions::Device device;
  device.info.address = kAddress;
  device.info.group = kGroup;
  device.info.product = "Stick";
  // Both entries get the same holder, so a later free report has something to clear: the flags,
  // the UUID and, for the device, the client's name.
  if (heldElsewhere) {
    group.info.flags = 3;
    std::copy(kOtherUuid.begin(), kOtherUuid.end(), group.info.boundConnectionUuid.begin());
    device.info.flags = 3;
    std::copy(kOtherUuid.begin(), kOtherUuid.end(), device.info.boundConnectionUuid.begin());
    device.info.clientId = "other";
    device.info.boundClientHostname = "desk";
  }
  options.hub.groups = {group};
  options.hub.devices = {device};
  return options;
}

// Logged in, with the group's and the device's announcements taken.
::testing::AssertionResult logIn(HubTestClient& client) {
  // An empty result means that the login failed; the announcements are read only after it
  // succeeded.
  if (client.logIn().empty()) return ::testing::AssertionFailure() << "no login";
  // The order matters: the group's announcement comes first, and || receives the second message
  // only when the first had the right size. Taking both here leaves the next receive() to the
  // answer a test asks for.
  if (client.receive().size() != kGroupInfoSize || client.receive().size() != kDeviceInfoSize) {
    return ::testing::AssertionFailure() << "not the announcements of oneOfEach()";
  }
  return ::testing::AssertionSuccess();
}

// Builds the frame that answers a password demand: type 68 with the 32 hexadecimal digits of an
// MD5 filling its 32 payload bytes.
Bytes password(std::uint32_t address, const std::string& digestHex) {
  // The qualification is needed: the variable being declared already hides the function of the
  // same name in its own initialiser.
  Bytes message = testframes::message(68, address, 32);
  setText(message, 33, digestHex);
  return message;
}

// A bind acknowledgement's result, and the flags of the report that follows a granted bind:
// what a client sees of one answer to a bind request or a password.
struct BindAnswer {
  // Stays 0 when the request could not be sent, which matches no result that these tests expect.
  std::int32_t result = 0;
  std::uint8_t reportFlags = 0;  // 0: no report followed
};

// Reads one acknowledgement and, for a grant, the report after it, so that the connection is left
// at the next unread message.
BindAnswer takeBindAnswer(HubTestClient& client, bool group) {
  const Bytes ack = client.receive();
  const std::uint8_t expectedType = group ? 80 : 42;
  // A wrong type or a frame of 37 bytes or fewer gives 0x7FFFFFFF, a value no script uses, so the
  // caller's comparison fails instead of reading past the end.
  if (ack.size() <= kResult + 4 || ack[0] != expectedType) return {0x7FFFFFFF, 0};
  // The cast restores the sign: the bytes FA FF FF FF are read as 0xFFFFFFFA and become -6.
  BindAnswer answer{static_cast<std::int32_t>(le32(ack, kResult)), 0};
  // Only a result of 1 has a report behind it; reading after any other result would wait for a
  // message that is not due or take one that belongs to the next step.
  if (answer.result == 1) {
    const Bytes report = client.receive();
    // at() throws on a report that is too short, which fails the test rather than reading beyond
    // the buffer.
    answer.reportFlags = group ? report.at(kGroupFlags) : report.at(kDeviceFlags);
  }
  return answer;
}

BindAnswer bind(HubTestClient& client, bool group) {
  // A device is asked for with type 28 and answered with 42, a group with 79 and 80. The request
  // has no payload: the number in the header says what is wanted.
  if (!client.send(message(group ? 79 : 28, group ? kGroup : kAddress, 0))) return {};
  return takeBindAnswer(client, group);
}

}  // namespace

// Runs one table against a device and a group, with a fresh simulator for each script so that no
// position carries over. The script {-6, 1} is asked three times and must give -6, 1, 1; an empty
// script grants every bind.
TEST(HubSimulatorBindScript, AnswersEachBindWithTheNextScriptedResultAndRepeatsTheLast) {
  struct Case {
    std::vector<std::int32_t> script;
    std::vector<std::int32_t> answers;
  };
  const Case cases[] = {
      {{-6, 1}, {-6, 1, 1}},
      {{-9, -6, -1, 1}, {-9, -6, -1, 1, 1}},
      {{1, -8}, {1, -8, -8}},
      {{}, {1, 1}},
  };
  for (const bool group : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message()
                   << (group ? "group" : "device") << ", script of " << c.script.size());
      HubSimulator::Options options = oneOfEach(false);
      // Both get the script, but only the kind that is being asked for uses it up.
      options.hub.groups[0].bindResults = c.script;
      options.hub.devices[0].bindResults = c.script;
      HubSimulator simulator(options);
      HubTestClient client(simulator.port());
      ASSERT_TRUE(logIn(client));
      for (const std::int32_t expected : c.answers) {
        const BindAnswer answer = bind(client, group);
        EXPECT_EQ(answer.result, expected);
        // Only a granted bind is followed by a report, and it shows the client's use.
        EXPECT_EQ(answer.reportFlags, expected == 1 ? 3 : 0);
      }
      // Asking again for what the client already holds must not count as a protocol error either.
      EXPECT_TRUE(simulator.hubReport().protocolErrors.empty());
    }
  }
}

// The position in the script belongs to the simulator, not to a connection: the first client uses
// up -6, so the second starts at -9 and then gets 1.
TEST(HubSimulatorBindScript, TheScriptRunsOnAcrossConnections) {
  HubSimulator::Options options = oneOfEach(false);
  options.hub.devices[0].bindResults = {-6, -9, 1};
  HubSimulator simulator(options);
  {
    HubTestClient first(simulator.port());
    ASSERT_TRUE(logIn(first));
    EXPECT_EQ(bind(first, false).result, -6);
  }
  HubTestClient second(simulator.port());
  ASSERT_TRUE(logIn(second));
  EXPECT_EQ(bind(second, false).result, -9);
  EXPECT_EQ(bind(second, false).result, 1);
}

TEST(HubSimulatorBindScript, ADeferredBindIsGrantedOnceTheHubReportsTheDeviceOrGroupFree) {
  HubSimulator::Options options = oneOfEach(true);
  options.hub.groups[0].bindResults = {-6, 1};
  options.hub.devices[0].bindResults = {-6, 1};
  HubSimulator simulator(options);
  HubTestClient client(simulator.port());
  // Logs in by hand instead of through logIn(), because the contents of the announcements are
  // checked here and not only their sizes.
  ASSERT_FALSE(client.logIn().empty());
  const Bytes heldGroup = client.receive();
  ASSERT_EQ(heldGroup.size(), kGroupInfoSize);
  EXPECT_EQ(heldGroup[kGroupFlags], 3);
  EXPECT_EQ(slice(heldGroup, kGroupUuid, 16), kOtherUuid);
  const Bytes heldDevice = client.receive();
  ASSERT_EQ(heldDevice.size(), kDeviceInfoSize);
  EXPECT_EQ(heldDevice[kDeviceFlags], 3);
  EXPECT_EQ(slice(heldDevice, kDeviceUuid, 16), kOtherUuid);

  // Each message comes next, so no report follows a deferred bind.
  EXPECT_EQ(bind(client, false).result, -6);
  ASSERT_TRUE(simulator.reportDeviceFree(kAddress));
  const Bytes freeDevice = client.receive();
  ASSERT_EQ(freeDevice.size(), kDeviceInfoSize);
  EXPECT_EQ(freeDevice[0], 19);
  EXPECT_EQ(le32(freeDevice, 25), kAddress);
  EXPECT_EQ(freeDevice[kDeviceFlags], 1) << "offered, and free";
  EXPECT_EQ(slice(freeDevice, kDeviceUuid, 16), Bytes(16, 0));
  // Six bytes cover the five letters of "other" and one more, so the former holder's name must be
  // gone completely.
  EXPECT_EQ(slice(freeDevice, kDeviceClientId, 6), Bytes(6, 0));
  // Checking the flags covers the result as well: they stay 0 unless the bind was answered with 1.
  EXPECT_EQ(bind(client, false).reportFlags, 3);
  EXPECT_FALSE(simulator.reportDeviceFree(kAddress)) << "the client uses it";

  EXPECT_EQ(bind(client, true).result, -6);
  ASSERT_TRUE(simulator.reportGroupFree(kGroup));
  const Bytes freeGroup = client.receive();
  ASSERT_EQ(freeGroup.size(), kGroupInfoSize);
  EXPECT_EQ(freeGroup[0], 78);
  EXPECT_EQ(freeGroup[33], kGroup);
  EXPECT_EQ(freeGroup[kGroupFlags], 1);
  EXPECT_EQ(slice(freeGroup, kGroupUuid, 16), Bytes(16, 0));
  EXPECT_EQ(bind(client, true).reportFlags, 3);
  EXPECT_FALSE(simulator.reportGroupFree(kGroup));

  // Numbers that the hub does not have are turned down rather than reported.
  EXPECT_FALSE(simulator.reportDeviceFree(4242));
  EXPECT_FALSE(simulator.reportGroupFree(9));
  EXPECT_TRUE(simulator.hubReport().protocolErrors.empty());
}

// Taking something away works only while the client uses it, and it sends two messages in a fixed
// order: the end of the use with status 2, then a report with the flags back at 1. Each kind is
// refused before its first bind.
TEST(HubSimulatorBindScript, ADeviceAndAGroupTakenFromTheClientEndWithStatusTwoAndAFreeReport) {
  HubSimulator simulator(oneOfEach(false));
  HubTestClient client(simulator.port());
  ASSERT_TRUE(logIn(client));
  EXPECT_FALSE(simulator.takeAwayDevice(kAddress)) << "not in use yet";
  EXPECT_FALSE(simulator.takeAwayGroup(kGroup));

  ASSERT_EQ(bind(client, false).reportFlags, 3);
  ASSERT_TRUE(simulator.takeAwayDevice(kAddress));
  // The expected frame is built whole and compared byte by byte, so the address and the remaining
  // status bytes are checked too.
  Bytes taken = message(8, kAddress, 4);
  taken[kResult] = 2;
  EXPECT_EQ(client.receive(), taken);
  const Bytes deviceReport = client.receive();
  ASSERT_EQ(deviceReport.size(), kDeviceInfoSize);
  EXPECT_EQ(deviceReport[kDeviceFlags], 1);
  EXPECT_FALSE(simulator.takeAwayDevice(kAddress)) << "taken already";

  ASSERT_EQ(bind(client, true).reportFlags, 3);
  ASSERT_TRUE(simulator.takeAwayGroup(kGroup));
  Bytes groupTaken = message(82, kGroup, 5);
  groupTaken[kResult] = 2;
  // The group's message has one payload byte more than the device's: after the four status bytes
  // at 33 to 36, the group number is repeated at 37.
  groupTaken[37] = kGroup;
  EXPECT_EQ(client.receive(), groupTaken);
  EXPECT_EQ(client.receive().at(kGroupFlags), 1);
  EXPECT_EQ(bind(client, true).reportFlags, 3) << "the client may use it again";
  EXPECT_TRUE(simulator.hubReport().protocolErrors.empty());
}

// A protected device answers -7 until the right digest arrives, and the digest itself is answered
// like a bind, with a report when it is granted. The cases include letters outside ASCII and an
// empty password, which still has to be unlocked.
TEST(HubSimulatorBindScript, APasswordDigestIsAnsweredAsTheBindItUnlocks) {
  // The digests are the MD5 of each password's UTF-8 bytes, written down from elsewhere.
  struct Case {
    std::string password;
    std::string digest;
  };
  const Case cases[] = {
      {"password", "5f933566e6a228758725650790720349"},
      {"p\xC3\xA4sswo\xCC\x88rd", "3983ce0fab0008f060ee688a2cd51e91"},
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
  };
  const std::string wrong = "2bda2998d9b0ee197da142a0447f6725";  // of "wrong"
  for (const Case& c : cases) {
    SCOPED_TRACE(c.digest);
    HubSimulator::Options options = oneOfEach(false);
    options.hub.devices[0].password = c.password;
    HubSimulator simulator(options);
    HubTestClient client(simulator.port());
    ASSERT_TRUE(logIn(client));

    EXPECT_EQ(bind(client, false).result, -7);
    ASSERT_TRUE(client.send(password(kAddress, wrong)));
    // A wrong digest gets the same -7 and does not close the connection, so the right one can
    // follow on it.
    EXPECT_EQ(takeBindAnswer(client, false).result, -7);
    ASSERT_TRUE(client.send(password(kAddress, c.digest)));
    const BindAnswer unlocked = takeBindAnswer(client, false);
    EXPECT_EQ(unlocked.result, 1);
    EXPECT_EQ(unlocked.reportFlags, 3);
    EXPECT_EQ(bind(client, false).result, 1) << "unlocked for the rest of the connection";

    const SimHubReport report = simulator.hubReport();
    // Just the two digests are recorded, in the order they were sent; the binds around them add
    // nothing.
    ASSERT_EQ(report.devicePasswords.size(), 2u);
    EXPECT_EQ(report.devicePasswords[0].address, kAddress);
    EXPECT_EQ(report.devicePasswords[0].digestHex, wrong);
    EXPECT_EQ(report.devicePasswords[1].digestHex, c.digest);
    EXPECT_TRUE(report.protocolErrors.empty());
  }
}

// With the script {-6, 1}, the first connection sees -7 for the locked bind, -6 for the digest and
// 1 for the next bind. The second sees -7 again, and its digest then gets 1, the script's repeated
// last entry.
TEST(HubSimulatorBindScript, ThePasswordHoldsForOneConnectionAndComesBeforeTheScript) {
  HubSimulator::Options options = oneOfEach(false);
  options.hub.devices[0].password = "password";
  options.hub.devices[0].bindResults = {-6, 1};
  HubSimulator simulator(options);
  const Bytes digest = password(kAddress, "5f933566e6a228758725650790720349");
  {
    HubTestClient first(simulator.port());
    ASSERT_TRUE(logIn(first));
    EXPECT_EQ(bind(first, false).result, -7) << "uses up no scripted result";
    ASSERT_TRUE(first.send(digest));
    EXPECT_EQ(takeBindAnswer(first, false).result, -6);
    EXPECT_EQ(bind(first, false).result, 1);
  }
  HubTestClient second(simulator.port());
  ASSERT_TRUE(logIn(second));
  EXPECT_EQ(bind(second, false).result, -7) << "locked again for a new connection";
  ASSERT_TRUE(second.send(digest));
  EXPECT_EQ(takeBindAnswer(second, false).result, 1);
  const auto report = simulator.waitForHub(LoopbackClient::kPatience, [](const SimHubReport& r) {
    // The second digest has been answered by now, so a report that also counted the first
    // connection's digest would hold two entries and never meet this condition.
    return r.devicePasswords.size() == 1;
  });
  ASSERT_TRUE(report.has_value()) << "the report is the new connection's";
}
