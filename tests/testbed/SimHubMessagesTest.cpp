// The simulated hub's message builders against golden bytes written from the layout tables,
// at every length step of the layouts that grew.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "TestFrames.h"
#include "testbed/hubsim/SimHubMessages.h"

namespace {

using namespace testframes;

// The caller provides the room: std::copy overwrites existing bytes and does not grow the vector,
// so offset plus values.size() must stay within bytes.
template <class Array>
void setArray(Bytes& bytes, std::size_t offset, const Array& values) {
  std::copy(values.begin(), values.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

// Fills an array with consecutive values, so that a byte in the wrong place or order shows in the
// comparison. With 16 elements, counting<SimUuid>(0x10) gives 0x10, 0x11 and so on up to 0x1F.
template <class Array>
Array counting(std::uint8_t first) {
  Array values{};
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::uint8_t>(first + i);
  return values;
}

// The values are nonzero, so a field the builder leaves out differs from the golden bytes. The
// length is not set here, because the test sets it for each step.
SimDeviceInfo everyDeviceField() {
  SimDeviceInfo info;
  info.idVendor = 0x1209;
  info.idProduct = 0xABCD;
  info.vendor = "Acme";
  info.product = std::string(64, 'P');  // fills its field: no zero byte
  info.address = 123456;
  info.group = 7;
  info.flags = 3;
  info.boundConnectionUuid = counting<SimUuid>(0x10);
  info.boundConnectionIp = {192, 168, 1, 20};
  info.nickname = "Scanner";
  info.numConfigurations = 2;
  info.numInterfaces = 3;
  info.interfaceClass = 0xFF;
  info.interfaceSubClass = 0x42;
  info.interfaceProtocol = 0x01;
  info.clientId = "client-7";
  info.boundConnectionIp6 = counting<SimIpv6>(0x60);
  info.deviceSerial = "SN-0042";
  info.boundClientHostname = "bench";
  info.hideClientInfo = 1;
  info.speed = -1;
  return info;
}

// Offsets count from the start of the frame, whose header takes 33 bytes. A payload of 501
// therefore makes 534 bytes, and the speed at 533 is the last one.
Bytes expectedDeviceInfo() {
  Bytes info = message(19, 123456, 501);
  setLe16(info, 33, 0x1209);
  setLe16(info, 35, 0xABCD);
  setText(info, 37, "Acme");
  // The 64 characters cover 101 to 164 and end right before the address at 165.
  setText(info, 101, std::string(64, 'P'));
  setLe32(info, 165, 123456);
  info[169] = 7;
  info[170] = 3;
  setArray(info, 171, counting<SimUuid>(0x10));
  setArray(info, 187, SimIpv4{192, 168, 1, 20});
  setText(info, 191, "Scanner");
  info[255] = 2;
  info[256] = 3;
  info[257] = 0xFF;
  info[258] = 0x42;
  info[259] = 0x01;
  setText(info, 260, "client-7");
  setArray(info, 324, counting<SimIpv6>(0x60));
  setText(info, 340, "SN-0042");
  setText(info, 468, "bench");
  info[532] = 1;
  // The speed of -1 as a single two's complement byte.
  info[533] = 0xFF;
  return info;
}

SimGroupInfo everyGroupField() {
  SimGroupInfo info;
  info.group = 9;
  info.flags = 6;
  info.boundConnectionUuid = counting<SimUuid>(0x20);
  info.boundConnectionIp = {10, 0, 0, 3};
  info.boundConnectionIp6 = counting<SimIpv6>(0x80);
  info.boundClientHostname = "bench";
  info.nickname = std::string(50, 'N');
  info.clientId = "client-7";
  info.portmask = 0x00F0000F;
  info.hideClientInfo = 1;
  return info;
}

// Without the flags, whose place depends on the form.
Bytes expectedGroupInfo() {
  // The group number stands twice: in the address field of the header and as the first payload
  // byte at 33.
  Bytes info = message(78, 9, 222);
  info[33] = 9;
  setArray(info, 35, counting<SimUuid>(0x20));
  setArray(info, 51, SimIpv4{10, 0, 0, 3});
  setArray(info, 55, counting<SimIpv6>(0x80));
  setText(info, 71, "bench");
  setText(info, 135, std::string(50, 'N'));
  setText(info, 185, "client-7");
  setLe32(info, 249, 0x00F0000F);
  info[253] = 1;
  return info;
}

}  // namespace

TEST(SimHubMessages, DeviceInformationAtEveryLengthStep) {
  const Bytes full = expectedDeviceInfo();
  // Each length ends the frame exactly behind a field: 33 + 227 = 260 is where the client id would
  // start, 291 includes it, 307 adds the IPv6 address, 435 the serial, 499 the host name, 500
  // hideClientInfo and 501 the speed.
  for (const std::uint32_t length : {227u, 291u, 307u, 435u, 499u, 500u, 501u}) {
    SCOPED_TRACE(length);
    SimDeviceInfo info = everyDeviceField();
    info.length = length;
    EXPECT_EQ(simhub::deviceInfo(info), resized(full, length));
  }
}

TEST(SimHubMessages, GroupInformationInBothForms) {
  SimGroupInfo info = everyGroupField();
  info.length = 221;
  // With 221 the frame ends at offset 253, so there is no byte 254 and the flags go to 34.
  Bytes shortForm = resized(expectedGroupInfo(), 221);
  shortForm[34] = 6;
  EXPECT_EQ(simhub::groupInfo(info), shortForm);

  // From 222 on the flags sit at 254 and byte 34 stays zero. 230 shows that a longer message does
  // not move them.
  for (const std::uint32_t length : {222u, 230u}) {
    info.length = length;
    Bytes longForm = resized(expectedGroupInfo(), length);
    longForm[254] = 6;
    EXPECT_EQ(simhub::groupInfo(info), longForm) << length;
  }
}

TEST(SimHubMessages, ConfigurationChangeWithAndWithoutWayspot) {
  SimConfigChange change;
  change.serverName = "Renamed Hub";
  change.serverSerial = std::string(37, 'S');
  change.wayspotAvailable = 1;
  change.wayspotEnabled = 1;
  change.wayspotId = counting<SimUuid>(0x30);
  Bytes full = message(44, 0, 187);
  setText(full, 33, "Renamed Hub");
  setText(full, 161, std::string(37, 'S'));
  full[202] = 1;
  full[203] = 1;
  setArray(full, 204, counting<SimUuid>(0x30));
  // 33 + 169 = 202 cuts the frame right before the wayspot fields, although they are set in
  // change; 187 takes in all 18 of their bytes.
  for (const std::uint32_t length : {169u, 187u}) {
    change.length = length;
    EXPECT_EQ(simhub::configChange(change), resized(full, length)) << length;
  }
}

TEST(SimHubMessages, TextsRequestsAcknowledgementsAndAnUnknownType) {
  // The text starts 32 bytes into the payload, at 33 + 32 = 65, and takes five characters and a
  // closing zero.
  Bytes text = message(48, 0, 32 + 6);
  setText(text, 65, "Hello");
  EXPECT_EQ(simhub::serverText("Hello"), text);
  EXPECT_EQ(simhub::serverText(""), message(48, 0, 33)) << "the shortest that shows a text";
  Bytes serverMessage = message(27, 0, 3);
  setText(serverMessage, 33, "Hi");
  EXPECT_EQ(simhub::serverMessage("Hi"), serverMessage);
  EXPECT_EQ(simhub::useDeviceRequest(1001), message(69, 1001, 0));
  // The payload counts up from zero, so byte 33 already has its value.
  Bytes unknown = message(200, 0, 3);
  unknown[34] = 1;
  unknown[35] = 2;
  EXPECT_EQ(simhub::unknownMessage(3), unknown);

  // clang-format off
  const Bytes unbindAck = {
      0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0xE9, 0x03, 0x00, 0x00,  // address 1001
      0x04, 0x00, 0x00, 0x00,  // length
      0xFB, 0xFF, 0xFF, 0xFF};  // result -5
  // These acknowledgements are spelled out byte by byte, so they do not depend on the frame
  // helpers. Here two zero bytes separate the result from the group, which gives length 7.
  const Bytes groupBindAck = {
      0x50, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0x03, 0x00, 0x00, 0x00,
      0x07, 0x00, 0x00, 0x00,
      0xFA, 0xFF, 0xFF, 0xFF,  // result -6
      0x00, 0x00,
      0x03};                   // group
  // Unlike the bind acknowledgement, the group follows the result directly, so the length is 5.
  const Bytes groupUnbindAck = {
      0x52, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0x03, 0x00, 0x00, 0x00,
      0x05, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00,
      0x03};
  const Bytes powerAck = {
      0x34, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0x07, 0x00, 0x00, 0x00,
      0x04, 0x00, 0x00, 0x00,
      0x05, 0x00, 0x00, 0x00};
  // clang-format on
  EXPECT_EQ(simhub::deviceUnbindAck(1001, -5), unbindAck);
  EXPECT_EQ(simhub::groupBindAck(3, -6), groupBindAck);
  EXPECT_EQ(simhub::groupUnbindAck(3, 0), groupUnbindAck);
  EXPECT_EQ(simhub::powerPortAck(7, 5), powerAck);
  EXPECT_EQ(simhub::serverPingAck(), message(13, 0, 0));
  EXPECT_EQ(simhub::clientPing(), message(14, 0, 0));

  SimDeviceInfo longName;
  longName.address = 5;
  longName.speed = 3;
  longName.product = std::string(400, 'x');
  const Bytes bindAck = simhub::deviceBindAck(-7, longName);
  ASSERT_EQ(bindAck.size(), 33u + 65878u);
  EXPECT_EQ(le32(bindAck, 25), 5u);
  EXPECT_EQ(le32(bindAck, 29), 65878u);
  EXPECT_EQ(le32(bindAck, 33), static_cast<std::uint32_t>(-7));
  EXPECT_EQ(bindAck[37], 3);
  // The name field runs from 65591 to the last byte at 65910, which is 320 bytes: 319 of the 400
  // characters and the closing zero.
  EXPECT_EQ(bindAck[65591], 'x');
  EXPECT_EQ(bindAck[bindAck.size() - 2], 'x');
  EXPECT_EQ(bindAck.back(), 0) << "a name that does not fit is cut and still ends";
}
