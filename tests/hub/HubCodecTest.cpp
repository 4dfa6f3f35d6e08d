// Hub message layouts, written from the layout tables: golden bytes for everything this
// client builds, and the readers against hand-made messages.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "hub/HubReplies.h"
#include "hub/HubRequests.h"
#include "hub/IsoAckRepack.h"
#include "hub/LoginMessages.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The size comes from the message's own header, so a builder that stores a wrong length fails the
// comparison as well.
Bytes bytesOf(const MessageBuffer& message) {
  return Bytes(message.get(), message.get() + messageTotalSize(message.get()));
}

// A header as the tables lay it out: type, then zeros up to the address at 25 and the
// length at 29, little-endian.
Bytes header(std::uint8_t type, std::uint32_t address, std::uint32_t length) {
  // Bytes outside type, address and length are zero here, so comparing whole messages also checks
  // that builders leave nothing uninitialised in the header.
  Bytes bytes(33, 0);
  bytes[0] = type;
  for (int i = 0; i < 4; ++i) {
    bytes[25 + i] = static_cast<std::uint8_t>(address >> (8 * i));
    bytes[29 + i] = static_cast<std::uint8_t>(length >> (8 * i));
  }
  return bytes;
}

Bytes concat(Bytes head, const Bytes& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// The terminating zero is left out, as strlen does not count it.
Bytes ascii(const char* text) { return Bytes(text, text + std::strlen(text)); }

// A received message of the given type and payload length, all zero.
Bytes message(std::uint8_t type, std::uint32_t length, std::uint32_t address = 0) {
  // The buffer really holds `length` payload bytes. Tests later lower the length at 29 without
  // shrinking the buffer, which imitates a shorter message while the old bytes remain behind it.
  return concat(header(type, address, length), Bytes(length, 0));
}

// Little-endian, like the header fields: 300 is stored as 2C 01 00 00. The four bytes must lie
// inside the vector.
void put32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

TEST(HubCodec, RequestsHaveTheirGoldenBytes) {
  EXPECT_EQ(bytesOf(buildDeviceBind(0x01020304)), header(28, 0x01020304, 0));
  EXPECT_EQ(bytesOf(buildDeviceUnbind(4294967295u)), header(38, 4294967295u, 0));
  // The group travels in the low byte of the address field: 0x1FF is cut to 0xFF and must not
  // spill into the next byte.
  EXPECT_EQ(bytesOf(buildGroupBind(0x1FF)), header(79, 0xFF, 0));
  EXPECT_EQ(bytesOf(buildGroupUnbind(3)), header(81, 3, 0));
  // The payload is two 32-bit little-endian values. The signed -1 goes out as four FF bytes.
  EXPECT_EQ(bytesOf(buildPortPowerControl(11, -1, 0)),
            concat(header(51, 11, 8), Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}));
  EXPECT_EQ(bytesOf(buildPortPowerControl(11, 1, 0x0A0B0C0D)),
            concat(header(51, 11, 8), Bytes{1, 0, 0, 0, 0x0D, 0x0C, 0x0B, 0x0A}));
  // Both ids are 16-bit little-endian and stand in the payload, while the address stays 0.
  EXPECT_EQ(bytesOf(buildIgnoreDevice(0x1234, 0xABCD)),
            concat(header(63, 0, 4), Bytes{0x34, 0x12, 0xCD, 0xAB}));
  EXPECT_EQ(bytesOf(buildToggleWayspot(true)), concat(header(77, 0, 1), Bytes{1}));
  EXPECT_EQ(bytesOf(buildToggleWayspot(false)), concat(header(77, 0, 1), Bytes{0}));
  // MD5 of no bytes, and of "secret".
  EXPECT_EQ(bytesOf(buildDevicePassword(9, "")),
            concat(header(68, 9, 32), ascii("d41d8cd98f00b204e9800998ecf8427e")));
  EXPECT_EQ(bytesOf(buildDevicePassword(9, "secret")),
            concat(header(68, 9, 32), ascii("5ebe2294ecd0e0f08eab7690d2a6ee69")));
}

TEST(HubCodec, LoginAndKeepAliveHaveTheirGoldenBytes) {
  // The 168 payload bytes are text fields at payload offsets 0, 64 and 128, then a 32-bit number
  // at 164. Each offset here is 33 more, for the header.
  Bytes login = concat(header(1, 0, 168), Bytes(168, 0));
  std::memcpy(&login[33], "client-1", 8);
  std::memcpy(&login[97], "desk", 4);
  std::memcpy(&login[161], "3.1.39.4", 8);
  put32(login, 197, 0x2001000);
  EXPECT_EQ(bytesOf(buildLogin("client-1", "desk", 0x2001000)), login);

  // Text that fills or overflows its 64-byte field is cut to 63 characters, so the last byte stays
  // zero and the next field is untouched.
  const MessageBuffer cut = buildLogin(wxString(64, 'c'), wxString(70, 'h'), 1);
  EXPECT_EQ(Bytes(cut.get() + 33, cut.get() + 97), concat(Bytes(63, 'c'), Bytes{0}));
  EXPECT_EQ(Bytes(cut.get() + 97, cut.get() + 161), concat(Bytes(63, 'h'), Bytes{0}));
  const MessageBuffer anonymous = buildLogin("", "", 0);
  EXPECT_EQ(Bytes(anonymous.get() + 33, anonymous.get() + 97), Bytes(64, 0));

  EXPECT_EQ(bytesOf(buildLoginDone()), header(11, 0, 0));
  EXPECT_EQ(bytesOf(buildServerPing()), header(12, 0, 0));
  EXPECT_EQ(bytesOf(buildClientPingAck(0x5F5E1000)),
            concat(header(18, 0, 4), Bytes{0x00, 0x10, 0x5E, 0x5F}));
  // One level byte is followed by a 32-byte text, which makes 33.
  Bytes debug = concat(header(49, 0, 33), Bytes(33, 0));
  debug[33] = 0x85;
  std::memcpy(&debug[34], "trace", 5);
  EXPECT_EQ(bytesOf(buildSetDebugLevel(0x85, "trace")), debug);
  // Byte 65 is the last of the payload (33 + 32), so a name of 40 characters must still end in a
  // zero there.
  EXPECT_EQ(buildSetDebugLevel(1, wxString(40, 'n'))[65], 0);
}

TEST(HubCodec, DeviceInfoReadsTheFieldsItsLengthCarries) {
  // With 501 payload bytes the message ends just after index 533, the speed byte. This is the
  // longest form the test reads; the shorter ones below are made by lowering the length.
  Bytes full = message(19, 501, 77);
  full[33] = 0x34;
  full[34] = 0x12;  // idVendor 0x1234
  full[35] = 0x78;
  full[36] = 0x56;  // idProduct 0x5678
  std::memcpy(&full[37], "Acme", 4);
  std::memset(&full[101], 'P', 64);  // fills its field: ends at the field's end
  put32(full, 165, 12345678);
  full[169] = 2;
  full[170] = 3;  // bits 0 and 1: in use
  full[171] = 0xAA;
  full[187] = 10;
  std::memcpy(&full[191], "nick", 4);
  full[255] = 1;
  full[259] = 5;
  std::memcpy(&full[260], "client-9", 8);
  full[324] = 0xFE;
  std::memcpy(&full[340], "SER1", 4);
  std::memcpy(&full[468], "laptop", 6);
  full[532] = 1;
  full[533] = 0xFF;  // speed -1 as signed 8

  // Texts end at their first zero byte or at the end of their field, so the 64 letters of the
  // product must not run on into the address at 165.
  const auto device = decodeDeviceInfo(full.data());
  ASSERT_TRUE(device.has_value());
  EXPECT_EQ(device->idVendor, 0x1234);
  EXPECT_EQ(device->idProduct, 0x5678);
  EXPECT_EQ(device->vendor, "Acme");
  EXPECT_EQ(device->product, wxString(64, 'P'));
  EXPECT_EQ(device->address, 12345678u);
  EXPECT_EQ(device->group, 2);
  // The raw byte 3 is translated, not copied: bit 1 gives state 2, and bit 0 alone gives state 1,
  // as the last check of this test shows.
  EXPECT_EQ(device->state, 2);
  EXPECT_EQ(device->boundConnectionUUID[0], 0xAA);
  EXPECT_EQ(device->boundConnectionIp[0], 10);
  EXPECT_EQ(device->nickname, "nick");
  EXPECT_EQ(device->numConfigurations, 1);
  EXPECT_EQ(device->firstInterfaceProtocol, 5);
  EXPECT_EQ(device->clientId, "client-9");
  EXPECT_EQ(device->boundConnectionIp6[0], 0xFE);
  EXPECT_EQ(device->deviceSerial, "SER1");
  EXPECT_EQ(device->boundClientHostname, "laptop");
  EXPECT_TRUE(device->hideClientInfo);
  EXPECT_EQ(device->speed, -1);

  // A stored speed of 2 differs from the default, so the -1 after the length is lowered can only
  // come from the missing field, not from the byte still in the buffer.
  full[533] = 2;
  EXPECT_EQ(decodeDeviceInfo(full.data())->speed, 2);
  put32(full, 29, 500);  // the speed byte is no longer part of the message
  EXPECT_EQ(decodeDeviceInfo(full.data())->speed, -1);
  EXPECT_TRUE(decodeDeviceInfo(full.data())->hideClientInfo);
  // A payload of 227 ends after index 259, the interface protocol. The client id at 260 and the
  // fields behind it must read as empty or zero although their bytes are still there.
  put32(full, 29, 227);
  const auto oldest = decodeDeviceInfo(full.data());
  EXPECT_EQ(oldest->clientId, "");
  EXPECT_EQ(oldest->deviceSerial, "");
  EXPECT_EQ(oldest->boundClientHostname, "");
  EXPECT_EQ(oldest->boundConnectionIp6[0], 0);
  EXPECT_FALSE(oldest->hideClientInfo);
  // One byte less cuts off the interface protocol, and the whole message is refused instead of
  // being read in part.
  put32(full, 29, 226);
  EXPECT_FALSE(decodeDeviceInfo(full.data()).has_value());

  Bytes invalid = message(19, 227);
  invalid[37] = 0xC3;  // a lone lead byte: not UTF-8
  invalid[38] = 0x28;
  invalid[170] = 1;
  // A badly encoded text empties only its own field; the rest of the device is still decoded, as
  // the state shows.
  EXPECT_EQ(decodeDeviceInfo(invalid.data())->vendor, "");
  EXPECT_EQ(decodeDeviceInfo(invalid.data())->state, 1);
}

TEST(HubCodec, GroupInfoTakesItsFlagsFromTheFormAtHand) {
  // A payload of 221 ends before index 254, so the flags come from byte 34. From 222 on, byte 254
  // decides and byte 34 is ignored.
  struct Case {
    std::uint32_t length;
    std::uint8_t at34, at254;
    std::uint8_t state, extFlags;
  };
  // Bit 1 gives state 2, otherwise bit 0 gives state 1, and bit 2 becomes the extended flag. In
  // the last row 6 has bits 1 and 2 set, hence state 2 and flag 1, whatever the 1 at byte 34 says.
  const Case cases[] = {
      {221, 3, 0, 2, 0}, {221, 4, 3, 0, 1}, {221, 1, 0, 1, 0},
      {222, 3, 1, 1, 0}, {222, 0, 4, 0, 1}, {300, 1, 6, 2, 1},
  };
  for (const Case& c : cases) {
    Bytes group = message(78, c.length);
    group[33] = 9;
    group[34] = c.at34;
    // In the 221 form the vector has 254 elements, so index 254 would lie past its end.
    if (c.length >= 222) group[254] = c.at254;
    std::memcpy(&group[135], "Bench", 5);
    put32(group, 249, 0x0F);
    group[253] = 1;
    const auto decoded = decodeGroupInfo(group.data());
    ASSERT_TRUE(decoded.has_value()) << c.length;
    EXPECT_EQ(decoded->group, 9);
    EXPECT_EQ(decoded->state, c.state) << c.length << "/" << int(c.at34);
    EXPECT_EQ(decoded->extFlags, c.extFlags) << c.length << "/" << int(c.at34);
    EXPECT_EQ(decoded->nickname, "Bench");
    EXPECT_EQ(decoded->portmask, 0x0Fu);
    EXPECT_TRUE(decoded->hideClientInfo);
  }
  // At 220 the byte at 253, which hides the client's details, is no longer part of the message, so
  // nothing is decoded.
  EXPECT_FALSE(decodeGroupInfo(message(78, 220).data()).has_value());
}

TEST(HubCodec, AcknowledgementsAndTexts) {
  // The address comes from the header, the signed result from the first four payload bytes and the
  // speed from the byte after them. The length is a strict minimum: one byte less is refused.
  Bytes bind = message(42, 65878, 300);
  put32(bind, 33, static_cast<std::uint32_t>(BIND_RESULT_WAIT));
  bind[37] = 3;
  const auto bindAck = decodeDeviceBindAck(bind.data());
  ASSERT_TRUE(bindAck.has_value());
  EXPECT_EQ(bindAck->address, 300u);
  EXPECT_EQ(bindAck->result, -6);
  EXPECT_EQ(bindAck->speed, 3);
  EXPECT_FALSE(decodeDeviceBindAck(message(42, 65877).data()).has_value());

  Bytes groupBind = message(80, 7);
  put32(groupBind, 33, 1);
  // The group is the last of the seven payload bytes (33 + 6), so a payload of six cannot carry
  // it.
  groupBind[39] = 4;
  EXPECT_EQ(decodeGroupBindAck(groupBind.data())->group, 4);
  EXPECT_FALSE(decodeGroupBindAck(message(80, 6).data()).has_value());

  // The result fills the whole four-byte payload, and the device is known only by the address in
  // the header.
  Bytes unbind = message(8, 4, 12);
  put32(unbind, 33, 2);
  EXPECT_EQ(decodeDeviceUnbindAck(unbind.data())->result, 2);
  EXPECT_EQ(decodeDeviceUnbindAck(unbind.data())->address, 12u);
  EXPECT_FALSE(decodeDeviceUnbindAck(message(8, 3).data()).has_value());
  Bytes groupUnbind = message(82, 5);
  // A negative result must survive the trip through the unsigned field, so the reader has to take
  // it as signed.
  put32(groupUnbind, 33, static_cast<std::uint32_t>(-3));
  groupUnbind[37] = 6;
  EXPECT_EQ(decodeGroupUnbindAck(groupUnbind.data())->result, -3);
  EXPECT_EQ(decodeGroupUnbindAck(groupUnbind.data())->group, 6);
  EXPECT_FALSE(decodePowerPortAck(message(52, 3).data()).has_value());

  // This shorter form ends at index 201, before the wayspot fields, which must then read as not
  // available.
  Bytes config = message(44, 169);
  std::memcpy(&config[33], "Lab hub", 7);
  std::memcpy(&config[161], "SN-42", 5);
  const auto oldConfig = decodeServerConfigChange(config.data());
  EXPECT_EQ(oldConfig->serverName, "Lab hub");
  EXPECT_EQ(oldConfig->serverSerial, "SN-42");
  EXPECT_FALSE(oldConfig->wayspotAvailable);
  // The longer form adds the two flags at 202 and 203 and leaves 16 bytes from 204 for the id (33
  // + 187 = 220).
  Bytes wayspot = message(44, 187);
  wayspot[202] = 1;
  wayspot[203] = 1;
  wayspot[204] = 0x77;
  const auto newConfig = decodeServerConfigChange(wayspot.data());
  EXPECT_TRUE(newConfig->wayspotAvailable);
  EXPECT_TRUE(newConfig->wayspotEnabled);
  EXPECT_EQ(newConfig->wayspotId[0], 0x77);
  EXPECT_FALSE(decodeServerConfigChange(message(44, 168).data()).has_value());

  // The text begins 32 bytes into the payload, so 40 leaves eight bytes for it, of which seven are
  // read.
  Bytes text = message(48, 40);
  std::memcpy(&text[65], "Hello!!!", 8);  // the last payload byte counts as zero
  EXPECT_EQ(*decodeServerText(text.data()), "Hello!!");
  // With 33 payload bytes the text has a single byte, which counts as the terminator, so the
  // result is an empty text. With 32 there is no text byte at all and the message is refused.
  EXPECT_EQ(*decodeServerText(message(48, 33).data()), "");
  EXPECT_FALSE(decodeServerText(message(48, 32).data()).has_value());
  // This message has no fields before its text, so the smallest accepted payload is one byte
  // rather than 33.
  Bytes notice = message(27, 4);
  std::memcpy(&notice[33], "abcd", 4);
  EXPECT_EQ(*decodeServerMessage(notice.data()), "abc");
  EXPECT_FALSE(decodeServerMessage(message(27, 0).data()).has_value());
}

TEST(HubCodec, LoginAcknowledgementNeedsItsLengthAndProtocol) {
  // The last field read, the receive buffer size at 839, ends exactly with the message: 33 + 810 =
  // 843.
  Bytes ack = message(2, 810);
  // Byte 33 carries the protocol version. The reader accepts 8 and, as the end of the test shows,
  // refuses 7 even when the length is right.
  ack[33] = 8;
  std::memcpy(&ack[34], "Hub one", 7);
  std::memset(&ack[162], 'S', 37);  // no zero byte: read to the field's end only
  ack[201] = 0x11;
  ack[217] = 3;
  ack[218] = 9;
  ack[219] = 1;
  ack[220] = 1;
  std::memcpy(&ack[221], "RX-4", 4);
  std::memcpy(&ack[477], "eth0", 4);
  ack[733] = 2;
  put32(ack, 751, 3);
  std::memcpy(&ack[755], "build 7", 7);
  put32(ack, 835, 0x10);
  put32(ack, 839, 0x900000);
  const auto decoded = decodeLoginAck(ack.data());
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->serverName, "Hub one");
  EXPECT_EQ(decoded->serverSerial, wxString(37, 'S'));
  EXPECT_EQ(decoded->uuid[0], 0x11);
  EXPECT_EQ(decoded->serverMinor, 9);
  EXPECT_TRUE(decoded->remoteAdmin);
  EXPECT_EQ(decoded->modelName, "RX-4");
  EXPECT_EQ(decoded->interfaceName, "eth0");
  EXPECT_TRUE(decoded->wayspotAvailable);
  EXPECT_EQ(decoded->serverError, 3);
  EXPECT_EQ(decoded->buildstring, "build 7");
  EXPECT_EQ(decoded->hubFlags, 0x10u);
  EXPECT_EQ(decoded->hubRxBufferSize, 0x900000u);

  ack[220] = 2;  // only the value 1 sets the flag
  EXPECT_FALSE(decodeLoginAck(ack.data())->remoteAdmin);
  // At 809 only three of the four bytes of the buffer size are left, so it is reported as absent
  // instead of being put together from part of a number.
  put32(ack, 29, 809);
  EXPECT_FALSE(decodeLoginAck(ack.data())->hubRxBufferSize.has_value());
  // The smallest accepted length is 802, which ends just before the hub flags at 835. At 801 the
  // acknowledgement is refused.
  put32(ack, 29, 802);
  EXPECT_TRUE(decodeLoginAck(ack.data()).has_value());
  put32(ack, 29, 801);
  EXPECT_FALSE(decodeLoginAck(ack.data()).has_value());
  // The full length is restored first, so the refusal that follows can only be due to the version.
  put32(ack, 29, 810);
  ack[33] = 7;
  EXPECT_FALSE(decodeLoginAck(ack.data()).has_value());
}

TEST(HubCodec, IsoAckRepackPlacesEveryPacketAtItsBufferPosition) {
  // Two packets: buffer lengths 4 and 3, 2 and 3 bytes transferred, packed as 5 bytes.
  Bytes v2 = concat(header(83, 5, 12 + 24 + 5), Bytes(12 + 24, 0));
  v2[17] = 0x42;  // request tag travels unchanged
  put32(v2, 33, 5);
  put32(v2, 37, 1);
  put32(v2, 41, 900);
  put32(v2, 45, 4);
  put32(v2, 49, 2);
  put32(v2, 57, 3);
  put32(v2, 61, 3);
  for (std::uint8_t b : {0xA1, 0xA2, 0xB1, 0xB2, 0xB3}) v2.push_back(b);
  MessageBuffer message(new std::uint8_t[v2.size()]);
  std::memcpy(message.get(), v2.data(), v2.size());
  ASSERT_TRUE(repackIsoAckV2(message, 0x900000));
  const Bytes repacked = bytesOf(message);
  // The data grows from the 5 transferred bytes to the 4 + 3 bytes of the buffers, so the message
  // becomes longer than the one received.
  ASSERT_EQ(messageLength(message.get()), 12u + 24u + 7u);
  EXPECT_EQ(repacked[0], MSG_ISO_ACK);
  EXPECT_EQ(repacked[17], 0x42);
  // The fixed fields and both packet entries, indices 33 to 68, must come through unchanged.
  EXPECT_EQ(Bytes(repacked.begin() + 33, repacked.begin() + 69),
            Bytes(v2.begin() + 33, v2.begin() + 69));
  EXPECT_EQ(Bytes(repacked.begin() + 69, repacked.begin() + 71), (Bytes{0xA1, 0xA2}));
  // The second packet starts at 69 + 4 = 73, after the first packet's full buffer and not after
  // its two transferred bytes. The gap at 71 and 72 is not compared.
  EXPECT_EQ(Bytes(repacked.begin() + 73, repacked.begin() + 76), (Bytes{0xB1, 0xB2, 0xB3}));

  // Without packets there is nothing to move: the length stays 12 and the type still has to
  // change.
  Bytes empty = concat(header(83, 5, 12), Bytes(12, 0));
  MessageBuffer none(new std::uint8_t[empty.size()]);
  std::memcpy(none.get(), empty.data(), empty.size());
  ASSERT_TRUE(repackIsoAckV2(none, 0x900000));
  EXPECT_EQ(messageLength(none.get()), 12u);
  EXPECT_EQ(none[0], MSG_ISO_ACK);
}

TEST(HubCodec, IsoAckRepackRefusesCountsThatDoNotFit) {
  struct Case {
    const char* why;
    std::int32_t dataLength;
    std::uint32_t packetLength, actualLength;
    std::uint64_t maxTotal;
  };
  // Each row breaks one relation: the data length must lie between 0 and the bytes present, a
  // transferred length must fit its buffer, the rebuilt message must stay within the maximum, and
  // the transferred lengths must add up to the data length.
  const Case cases[] = {
      {"negative data length", -1, 4, 2, 0x900000},
      {"data longer than the payload", 1000, 4, 2, 0x900000},
      {"actual beyond buffer", 2, 1, 2, 0x900000},
      {"huge buffers", 2, 0xFFFFFFF0u, 2, 0x900000},
      {"actual lengths short of the data", 2, 4, 1, 0x900000},
  };
  for (const Case& c : cases) {
    // One packet entry and two data bytes; a row with data length 2, buffer 4 and transferred 2
    // would be consistent.
    Bytes v2 = concat(header(83, 5, 12 + 12 + 2), Bytes(12 + 12 + 2, 0));
    put32(v2, 33, static_cast<std::uint32_t>(c.dataLength));
    put32(v2, 45, c.packetLength);
    put32(v2, 49, c.actualLength);
    MessageBuffer message(new std::uint8_t[v2.size()]);
    std::memcpy(message.get(), v2.data(), v2.size());
    EXPECT_FALSE(repackIsoAckV2(message, c.maxTotal)) << c.why;
    // A refusal must leave the message as it was, type and length included, so the checks have to
    // come before any change.
    EXPECT_EQ(bytesOf(message), v2) << c.why;
  }
  Bytes tiny = concat(header(83, 5, 2), Bytes(2, 0));  // not even the fixed fields
  MessageBuffer shortMessage(new std::uint8_t[tiny.size()]);
  std::memcpy(shortMessage.get(), tiny.data(), tiny.size());
  EXPECT_FALSE(repackIsoAckV2(shortMessage, 0x900000));

  Bytes ragged = concat(header(83, 5, 12 + 5), Bytes(12 + 5, 0));  // 5 descriptor bytes
  MessageBuffer message(new std::uint8_t[ragged.size()]);
  std::memcpy(message.get(), ragged.data(), ragged.size());
  // After the fixed fields the payload must hold whole 12-byte packet entries; five bytes are not
  // enough for one.
  EXPECT_FALSE(repackIsoAckV2(message, 0x900000));
}

namespace {

// A text field of a hub message: where it lies in which message, and how it is read.
struct TextField {
  const char* name;
  std::uint8_t type;
  std::uint32_t length;
  std::size_t offset;
  // A plain function pointer, so the lambdas must not capture. They use the decoded value without
  // checking it, so `length` must be one the decoder accepts.
  wxString (*read)(const Bytes&);
};

// The fields read through the locale's conversion rather than as UTF-8.
const TextField kLocaleFields[] = {
    {"changed hub serial (locale)", 44, 169, 161,
     [](const Bytes& m) { return decodeServerConfigChange(m.data())->serverSerial; }},
    {"server text (locale)", 48, 80, 65,
     [](const Bytes& m) { return *decodeServerText(m.data()); }},
    {"server message (locale)", 27, 20, 33,
     [](const Bytes& m) { return *decodeServerMessage(m.data()); }},
};

}  // namespace

// A text field holding bytes that are not UTF-8 text reads as the empty text, whether the
// field is read as UTF-8 or through the locale's conversion (here a UTF-8 locale, whose C
// library takes sequences beyond U+10FFFF): no reader hands on a text that no writer could
// encode again.
TEST(HubCodec, TextFieldsThatAreNotUtf8ReadAsEmpty) {
  // Copied into a string, because a later setlocale call may overwrite the text that the returned
  // pointer refers to.
  const std::string previousLocale = std::setlocale(LC_CTYPE, nullptr);
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  // Ill-formed in different ways: two values beyond the Unicode range, an encoded surrogate and an
  // overlong form. A lenient decoder may accept some of them.
  const std::string sequences[] = {"\xF4\x90\x80\x80", "\xF7\xBF\xBF\xBF", "\xED\xA0\x80",
                                   "\xC0\x80"};
  std::vector<TextField> fields = {
      {"device vendor", 19, 501, 37,
       [](const Bytes& m) { return decodeDeviceInfo(m.data())->vendor; }},
      {"device product", 19, 501, 101,
       [](const Bytes& m) { return decodeDeviceInfo(m.data())->product; }},
      {"device nickname", 19, 501, 191,
       [](const Bytes& m) { return decodeDeviceInfo(m.data())->nickname; }},
      {"device serial", 19, 501, 340,
       [](const Bytes& m) { return decodeDeviceInfo(m.data())->deviceSerial; }},
      {"group nickname", 78, 221, 135,
       [](const Bytes& m) { return decodeGroupInfo(m.data())->nickname; }},
      {"hub name", 2, 810, 34, [](const Bytes& m) { return decodeLoginAck(m.data())->serverName; }},
      {"hub serial", 2, 810, 162,
       [](const Bytes& m) { return decodeLoginAck(m.data())->serverSerial; }},
      {"changed hub name", 44, 169, 33,
       [](const Bytes& m) { return decodeServerConfigChange(m.data())->serverName; }},
  };
  // The locale-read fields go through the same checks, so both ways of reading must agree on what
  // counts as bad text.
  fields.insert(fields.end(), std::begin(kLocaleFields), std::end(kLocaleFields));
  for (const TextField& field : fields) {
    Bytes plain = message(field.type, field.length);
    if (field.type == 2) plain[33] = 8;  // the protocol version a login acknowledgement needs
    std::memcpy(&plain[field.offset], "ab", 2);
    // Reading good text first proves that offset and length are right; otherwise an empty result
    // below could simply mean the wrong place was read.
    EXPECT_EQ(field.read(plain), "ab") << field.name;
    for (const std::string& sequence : sequences) {
      Bytes bad = plain;
      // The valid 'a' stays in front of the bad bytes, so the reader must drop the whole text and
      // not return the part before the error.
      std::memcpy(&bad[field.offset + 1], sequence.data(), sequence.size());
      EXPECT_EQ(field.read(bad), "") << field.name << " " << sequence.size() << " bytes";
    }
  }
  // The locale belongs to the whole process, so it is put back for the tests that run afterwards.
  std::setlocale(LC_CTYPE, previousLocale.c_str());
}

// The fields read through the locale read a hub's UTF-8 text alike in a UTF-8 locale and in
// the C and POSIX locales (a daemon started without LANG), whose own conversion knows only
// ASCII.
TEST(HubCodec, LocaleFieldsReadUtf8TextInThePlainLocales) {
  const std::string previousLocale = std::setlocale(LC_CTYPE, nullptr);
  // Mixes ASCII with a two-byte and a three-byte character, so a conversion that knows only ASCII
  // cannot produce it.
  const std::string text = "Z\xC3\xA4hler \xE2\x82\xAC";
  for (const char* locale : {"C", "POSIX", "C.UTF-8"}) {
    ASSERT_NE(std::setlocale(LC_CTYPE, locale), nullptr) << locale;
    for (const TextField& field : kLocaleFields) {
      Bytes m = message(field.type, field.length);
      // Only the 11 text bytes are copied; the zeros already in the message end the text.
      std::memcpy(&m[field.offset], text.data(), text.size());
      // The expected value is decoded explicitly as UTF-8, so it does not change with the locale
      // under test.
      EXPECT_EQ(field.read(m), wxString::FromUTF8(text.c_str())) << field.name << " in " << locale;
    }
  }
  std::setlocale(LC_CTYPE, previousLocale.c_str());
}
