// The simulated hub's announcements and its answers to a logged-in client's requests, read by
// a raw client over plain TCP from the layouts alone.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "HubTestClient.h"
#include "TestFrames.h"
#include "testbed/hubsim/HubSimulator.h"
#include "testbed/hubsim/SimDemoHub.h"
#include "testbed/hubsim/SimMessageTypes.h"

namespace {

using namespace testframes;

// The address and the two results are what differ between the test devices. The identity and class
// values are shared and come back in the descriptors of a granted bind.
SimHubOptions::Device stickDevice(std::uint32_t address, std::int32_t bindResult,
                                  std::int32_t unbindResult) {
  SimHubOptions::Device device;
  device.info.idVendor = 0x1209;
  device.info.idProduct = 0x0001;
  device.info.vendor = "Acme";
  device.info.product = "Stick";
  device.info.address = address;
  device.info.group = 1;
  device.info.interfaceClass = 8;
  device.info.interfaceSubClass = 6;
  device.info.interfaceProtocol = 0x50;
  // One entry serves repeated binds: device 1001 is granted both times it is asked for in the bind
  // and release test.
  device.bindResults = {bindResult};
  device.unbindResult = unbindResult;
  return device;
}

// The length is the payload size of the group's announcement, which lets one hub send a longer and
// a shorter form.
SimHubOptions::Group numberedGroup(std::uint8_t number, std::uint32_t length,
                                   std::int32_t bindResult) {
  SimHubOptions::Group group;
  group.info.group = number;
  group.info.length = length;
  group.bindResults = {bindResult};
  return group;
}

// Two groups and three devices, with refusals: group 2 is blocked (-9), device 1002 wants a
// password (-7), device 2003 cannot be released (-2).
HubSimulator::Options smallHub() {
  HubSimulator::Options options;
  // The state byte sits at offset 254, the last byte of a 222-byte payload (33 + 222 = 255 bytes
  // in all). With 221 the message ends just before it, so tests read the state of group 1 and not
  // of group 2.
  options.hub.groups = {numberedGroup(1, 222, 1), numberedGroup(2, 221, -9)};
  options.hub.devices = {stickDevice(1001, 1, 0), stickDevice(1002, -7, 0),
                         stickDevice(2003, 1, -2)};
  options.hub.loginAck.wayspotAvailable = 1;
  // A single marked byte is enough to recognize the id when it returns at offset 204 of the
  // Wayspot change message.
  options.hub.loginAck.wayspotId[0] = 0x5A;
  // The hub returns this number as the result of a power request, where the test expects it in
  // byte 33.
  options.hub.powerPortResult = 5;
  return options;
}

Bytes bare(std::uint8_t type, std::uint32_t address) { return message(type, address, 0); }

// The acknowledgement's uuid followed by the announcements of smallHub(), all free.
Bytes loggedIn(HubTestClient& client) {
  // Reading the five announcements here leaves the connection empty, so the next message a test
  // receives is the answer to its own request. A missing or wrongly sized message gives an empty
  // result, which the callers' assertions catch.
  const Bytes ack = client.logIn();
  if (ack.empty()) return {};
  // Groups come before devices, in the order they were configured. The 534 is the whole device
  // message including its 33-byte header.
  for (const std::size_t size : {33u + 222u, 33u + 221u, 534u, 534u, 534u}) {
    if (client.receive().size() != size) return {};
  }
  return slice(ack, 201, 16);
}

// The result is signed on the wire but read here as unsigned, so -7 appears as 4294967289.
// Comparisons cast one side to match.
std::uint32_t result(const Bytes& ack) { return le32(ack, 33); }

}  // namespace

TEST(HubSimulatorRequests, TheDemoHubAnnouncesItsGroupsAndDevicesOnceTheClientIsLoggedIn) {
  HubSimulator::Options options;
  options.hub = simdemo::demoHub();
  HubSimulator simulator(options);
  HubTestClient client(simulator.port());
  const Bytes ack = client.logIn();
  ASSERT_EQ(ack.size(), 33u + 810u);
  // The slice is one byte longer than the name, so the terminating zero is checked too.
  EXPECT_EQ(slice(ack, 34, 9), Bytes({'D', 'e', 'm', 'o', ' ', 'H', 'u', 'b', 0}));
  EXPECT_EQ(slice(ack, 162, 10), Bytes({'D', 'E', 'M', 'O', '-', '0', '0', '0', '1', 0}));
  // Byte 33 carries the group number and byte 254 its state, where 1 means offered and free and 3
  // means offered and in use.
  for (const std::uint8_t number : {1, 2}) {
    const Bytes info = client.receive();
    ASSERT_EQ(info.size(), 33u + 222u);
    EXPECT_EQ(info[0], 78);
    EXPECT_EQ(info[33], number);
    EXPECT_EQ(info[254], 1) << "offered and free";
  }
  for (const std::uint32_t address : {1001u, 1002u, 2003u}) {
    const Bytes info = client.receive();
    ASSERT_EQ(info.size(), 534u);
    EXPECT_EQ(info[0], 19);
    // The address is read from the payload at 165 and the state from byte 170, which uses the same
    // values as a group's state.
    EXPECT_EQ(le32(info, 165), address);
    EXPECT_EQ(info[170], 1);
  }
  // The demo hub grants this address, while smallHub refuses the same one with -7. A granted bind
  // brings two messages: the answer and then the device's new state.
  ASSERT_TRUE(client.send(bare(28, 1002)));
  const Bytes bindAck = client.receive();
  ASSERT_EQ(bindAck.size(), 33u + 65878u);
  EXPECT_EQ(result(bindAck), 1u);
  EXPECT_EQ(client.receive()[170], 3) << "the device in use";
}

TEST(HubSimulatorRequests, BindsAndReleasesDevicesAndGroupsForTheConnectionThatLoggedIn) {
  HubSimulator simulator(smallHub());
  HubTestClient client(simulator.port());
  const Bytes uuid = loggedIn(client);
  ASSERT_EQ(uuid.size(), 16u);

  ASSERT_TRUE(client.send(bare(28, 1001)));
  const Bytes bindAck = client.receive();
  ASSERT_EQ(bindAck.size(), 33u + 65878u);
  // The header is compared by itself because the payload runs to 65878 bytes. The parts of the
  // payload that matter are picked out below.
  EXPECT_EQ(slice(bindAck, 0, 33), slice(message(42, 1001, 65878), 0, 33));
  EXPECT_EQ(result(bindAck), 1u);
  // Byte 37 follows the four-byte result, and the descriptors start at 38. They take 18 + 9 + 9 =
  // 36 bytes. The total length of 18 inside the configuration descriptor counts itself and the
  // interface descriptor.
  EXPECT_EQ(bindAck[37], 2) << "high speed";
  // clang-format off
  const Bytes descriptors = {
      18, 1, 0x00, 0x02, 0, 0, 0, 64, 0x09, 0x12, 0x01, 0x00, 0x00, 0x01, 0, 0, 0, 1,  // device
      9, 2, 18, 0, 1, 1, 0, 0x80, 50,                                                  // configuration
      9, 4, 0, 0, 0, 8, 6, 0x50, 0};                                                   // interface
  // clang-format on
  EXPECT_EQ(slice(bindAck, 38, descriptors.size() + 1), joined(descriptors, {0}));
  EXPECT_EQ(slice(bindAck, 65591, 6), Bytes({'S', 't', 'i', 'c', 'k', 0})) << "the device name";
  const Bytes inUse = client.receive();
  ASSERT_EQ(inUse.size(), 534u);
  EXPECT_EQ(inUse[0], 19);
  EXPECT_EQ(le32(inUse, 165), 1001u);
  EXPECT_EQ(inUse[170], 3) << "offered, and in use";
  // The user's uuid fills bytes 171 to 186 and the IPv4 address follows at 187. A free device has
  // zeros in place of the uuid.
  EXPECT_EQ(slice(inUse, 171, 16), uuid) << "by the connection that its login named";
  EXPECT_EQ(slice(inUse, 187, 4), Bytes({127, 0, 0, 1}));
  EXPECT_EQ(slice(inUse, 260, 9), Bytes({'c', 'l', 'i', 'e', 'n', 't', '-', '7', 0}));
  EXPECT_EQ(slice(inUse, 468, 6), Bytes({'b', 'e', 'n', 'c', 'h', 0}));

  // Each answer comes next, so no device information follows a refused bind or release.
  ASSERT_TRUE(client.send(bare(28, 1002)));
  EXPECT_EQ(result(client.receive()), static_cast<std::uint32_t>(-7));
  // No device has this address. The hub still answers, repeats the address in the header at offset
  // 25 and gives -1 as the result.
  ASSERT_TRUE(client.send(bare(28, 4242)));
  const Bytes unknown = client.receive();
  EXPECT_EQ(le32(unknown, 25), 4242u);
  EXPECT_EQ(result(unknown), static_cast<std::uint32_t>(-1));
  // Device 2003 was not bound before this, and the configured refusal of -2 comes back all the
  // same.
  ASSERT_TRUE(client.send(bare(38, 2003)));
  Bytes refusedRelease = message(8, 2003, 4);
  setLe32(refusedRelease, 33, static_cast<std::uint32_t>(-2));
  EXPECT_EQ(client.receive(), refusedRelease);
  ASSERT_TRUE(client.send(bare(38, 1001)));
  // The four payload bytes stay zero, which is the result of a successful release. The device's
  // new state follows as a separate message.
  EXPECT_EQ(client.receive(), message(8, 1001, 4));
  const Bytes free = client.receive();
  ASSERT_EQ(free.size(), 534u);
  EXPECT_EQ(free[170], 1);
  EXPECT_EQ(slice(free, 171, 16), Bytes(16, 0));

  ASSERT_TRUE(client.send(bare(79, 1)));
  Bytes groupAck = message(80, 1, 7);
  groupAck[33] = 1;
  // Group answers repeat the group number after the result: at byte 39 for a bind, and at 37 for a
  // release.
  groupAck[39] = 1;
  EXPECT_EQ(client.receive(), groupAck);
  const Bytes groupInUse = client.receive();
  ASSERT_EQ(groupInUse.size(), 33u + 222u);
  EXPECT_EQ(groupInUse[254], 3);
  EXPECT_EQ(slice(groupInUse, 35, 16), uuid);
  ASSERT_TRUE(client.send(bare(81, 1)));
  Bytes groupRelease = message(82, 1, 5);
  groupRelease[37] = 1;
  EXPECT_EQ(client.receive(), groupRelease);
  // Group 1 is free again, and the hub announces that after the release answer just as it does for
  // a device.
  EXPECT_EQ(client.receive()[254], 1);
  ASSERT_TRUE(client.send(bare(79, 2)));
  Bytes blocked = message(80, 2, 7);
  setLe32(blocked, 33, static_cast<std::uint32_t>(-9));
  blocked[39] = 2;
  EXPECT_EQ(client.receive(), blocked);
  // A state message sent after the refused group bind would arrive here first and have a different
  // size. The bind also shows that a released device can be taken again.
  ASSERT_TRUE(client.send(bare(28, 1001)));
  EXPECT_EQ(client.receive().size(), 33u + 65878u) << "nothing came between";
  // Refused requests are ordinary answers and must not be counted as protocol errors.
  EXPECT_TRUE(simulator.hubReport().protocolErrors.empty());
}

TEST(HubSimulatorRequests, RecordsTheOtherRequestsAndAnswersThoseThatHaveAnAnswer) {
  HubSimulator simulator(smallHub());
  HubTestClient client(simulator.port());
  ASSERT_EQ(loggedIn(client).size(), 16u);

  Bytes power = message(51, 1001, 8);
  // The action is signed and takes bytes 33 to 36. The value follows at 37.
  setLe32(power, 33, static_cast<std::uint32_t>(-1));
  setLe32(power, 37, 9);
  ASSERT_TRUE(client.send(power));
  Bytes powerAck = message(52, 1001, 4);
  powerAck[33] = 5;
  EXPECT_EQ(client.receive(), powerAck);
  const std::string digest = "d41d8cd98f00b204e9800998ecf8427e";
  // The payload is exactly the 32 characters of the digest, with no terminating zero.
  Bytes password = message(68, 1002, 32);
  setText(password, 33, digest);
  ASSERT_TRUE(client.send(password));
  Bytes ignore = message(63, 0, 4);
  setLe16(ignore, 33, 0x1209);
  setLe16(ignore, 35, 0x0002);
  ASSERT_TRUE(client.send(ignore));
  Bytes toggle = message(77, 0, 1);
  toggle[33] = 1;
  ASSERT_TRUE(client.send(toggle));
  // The payload ends with the 16-byte id, which runs from 204 to 220 = 33 + 187. The name and
  // serial are the simulator's defaults, since smallHub sets neither.
  Bytes change = message(44, 0, 187);
  setText(change, 33, "Simulated Hub");
  setText(change, 161, "SIM-0001");
  change[202] = 1;
  change[203] = 1;
  change[204] = 0x5A;
  // The password and the ignore request get no answer, so the first message after the power answer
  // must be this one.
  EXPECT_EQ(client.receive(), change) << "the Wayspot function is on now";

  // The toggle was sent last, so once it is recorded the earlier requests on the same connection
  // have been handled as well.
  const auto report = simulator.waitForHub(LoopbackClient::kPatience, [](const SimHubReport& r) {
    return r.wayspotToggles.size() == 1;
  });
  ASSERT_TRUE(report.has_value());
  ASSERT_EQ(report->powerControls.size(), 1u);
  EXPECT_EQ(report->powerControls[0].address, 1001u);
  EXPECT_EQ(report->powerControls[0].action, -1);
  EXPECT_EQ(report->powerControls[0].value, 9u);
  ASSERT_EQ(report->devicePasswords.size(), 1u);
  EXPECT_EQ(report->devicePasswords[0].address, 1002u);
  EXPECT_EQ(report->devicePasswords[0].digestHex, digest);
  ASSERT_EQ(report->ignoredDevices.size(), 1u);
  EXPECT_EQ(report->ignoredDevices[0].idVendor, 0x1209);
  EXPECT_EQ(report->ignoredDevices[0].idProduct, 0x0002);
  EXPECT_EQ(report->wayspotToggles, std::vector<std::uint8_t>{1});
  EXPECT_TRUE(report->protocolErrors.empty());

  // A client that asks before it has finished its login, with a stray header byte.
  HubTestClient hasty(simulator.port());
  ASSERT_TRUE(hasty.send(HubTestClient::login("a", "b", 1)));
  Bytes ping = message(12, 0, 0);
  // Byte 17 is the low byte of the request tag, which lies between the type at 0 and the address
  // at 25. The hub records the stray value but still answers the ping.
  ping[17] = 1;
  ASSERT_TRUE(hasty.send(ping));
  EXPECT_EQ(hasty.receive()[0], 2);
  EXPECT_EQ(hasty.receive()[0], 13);
  // The bind is sent ahead of the login's end on purpose. If it were answered, a type 42 message
  // would come before the first group announcement.
  ASSERT_TRUE(hasty.send(bare(28, 1001)));
  ASSERT_TRUE(hasty.send(bare(11, 0)));
  EXPECT_EQ(hasty.receive()[0], 78) << "the early request went unanswered";
  // No wait is needed: the group announcement was sent after both faulty messages had been
  // handled, so their errors are already in the report, in order of arrival.
  const SimHubReport afterwards = simulator.hubReport();
  EXPECT_EQ(
      afterwards.protocolErrors,
      std::vector<std::string>({"type 12 with a non-zero header byte between type and address",
                                "type 28 before MSG_LOGIN_DONE"}));
  EXPECT_TRUE(afterwards.powerControls.empty()) << "the report is the new connection's";
}

TEST(HubSimulatorRequests, AHostileHubSendsTextsAndAPasswordRequestNobodyAskedFor) {
  HubSimulator::Options options = smallHub();
  options.hub.serverTexts = 3;
  options.hub.largeServerTextBytes = 1000;
  options.hub.unaskedPasswordRequests = {1001};
  HubSimulator simulator(options);
  HubTestClient client(simulator.port());
  ASSERT_FALSE(loggedIn(client).empty());
  // The text starts at 65, which is 33 header bytes plus the 32 unread ones. The caller must check
  // the size first, since a shorter message would give an invalid range.
  const auto textOf = [](const Bytes& text) {
    // The text starts after 32 unread bytes and ends with a zero byte.
    return std::string(text.begin() + 65, text.end() - 1);
  };
  for (int i = 1; i <= 3; ++i) {
    const Bytes text = client.receive();
    // "Hub text 1 of 3" has 15 characters, and the final 1 is the terminating zero.
    ASSERT_EQ(text.size(), 33u + 32u + 15u + 1u);
    EXPECT_EQ(text[0], simtype::kServerText);
    EXPECT_EQ(textOf(text), "Hub text " + std::to_string(i) + " of 3");
  }
  const Bytes large = client.receive();
  ASSERT_EQ(large.size(), 33u + 32u + 1000u + 1u);
  EXPECT_EQ(large[0], simtype::kServerText);
  const std::string text = textOf(large);
  // The heading takes 29 characters including its newline and counts towards the 1000. The first
  // line break after it falls at position 99, between the digit 8 at 98 and the 0 at 100.
  EXPECT_EQ(text.substr(0, 29), "Large hub text of 1000 bytes\n");
  EXPECT_EQ(text.find('\0'), std::string::npos);
  EXPECT_EQ(text.substr(98, 3), "8\n0") << "lines of digits, a hundred characters each";
  // The client has sent no bind, and smallHub would grant 1001 if asked. The -7 therefore comes
  // from the unasked request alone.
  const Bytes ack = client.receive();
  ASSERT_FALSE(ack.empty());
  EXPECT_EQ(ack[0], simtype::kDeviceBindAck);
  EXPECT_EQ(le32(ack, 25), 1001u);
  EXPECT_EQ(static_cast<std::int32_t>(result(ack)), -7) << "password required";
}

TEST(HubSimulatorRequests, AHostileHubAsksForAUseAndAnswersItsBindManyTimes) {
  HubSimulator::Options options = smallHub();
  options.hub.useRequests = {1002};
  // The repeats come on top of the normal answer, so one bind brings 1 + 2 = 3 messages.
  options.hub.passwordAnswerRepeats = 2;
  options.hub.passwordAnswerRepeatPeriod = std::chrono::milliseconds(10);
  HubSimulator simulator(options);
  HubTestClient client(simulator.port());
  ASSERT_FALSE(loggedIn(client).empty());
  // The request is a bare header whose address names the device. It arrives after the
  // announcements, which loggedIn has already read.
  EXPECT_EQ(client.receive(), bare(simtype::kUseDeviceRequest, 1002));

  ASSERT_TRUE(client.send(bare(simtype::kDeviceBind, 1002)));
  for (int i = 0; i < 3; ++i) {
    const Bytes ack = client.receive();
    ASSERT_FALSE(ack.empty()) << i;
    EXPECT_EQ(ack[0], simtype::kDeviceBindAck);
    EXPECT_EQ(le32(ack, 25), 1002u);
    EXPECT_EQ(static_cast<std::int32_t>(result(ack)), -7) << "password required";
  }
  // Other answers come once.
  ASSERT_TRUE(client.send(bare(simtype::kDeviceBind, 1001)));
  const Bytes granted = client.receive();
  ASSERT_FALSE(granted.empty());
  // The address shows that no fourth answer for 1002 was still waiting in the stream.
  EXPECT_EQ(le32(granted, 25), 1001u);
  EXPECT_EQ(result(granted), 1u);
  // The device's state follows the grant directly, so the grant itself was not repeated.
  EXPECT_EQ(client.receive()[0], simtype::kDeviceInfo);
}
