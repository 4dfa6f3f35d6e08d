// The hub transfer messages, written from their layout tables: golden bytes for every
// request this client builds, and the acknowledgement readers against hand-made messages,
// including the ones whose counts pass their end.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <vector>

#include "usb/TransferAcks.h"
#include "usb/TransferRequests.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the header and payload together, so a comparison also checks the length the message
// reports: a 24-byte payload gives 33 + 24 = 57 bytes.
Bytes bytesOf(const MessageBuffer& message) {
  return Bytes(message.get(), message.get() + messageTotalSize(message.get()));
}

void put32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  // Least significant byte first, whatever the machine's own order: 0x180 becomes 80 01 00 00.
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The header as the table lays it out: type at 0, timeoutMs at 1, 12 zero bytes,
// requestTag at 17, requestTagHigh (0) at 21, address at 25, length at 29.
Bytes header(std::uint8_t type, std::uint32_t timeoutMs, std::uint32_t requestTag,
             std::uint32_t address, std::uint32_t length) {
  // Starting from zeros covers the fields that are not written below, so a builder that leaves
  // stray bytes there fails the comparison.
  Bytes bytes(33, 0);
  bytes[0] = type;
  put32(bytes, 1, timeoutMs);
  put32(bytes, 17, requestTag);
  put32(bytes, 25, address);
  put32(bytes, 29, length);
  return bytes;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes le32(std::uint32_t value) {
  Bytes bytes(4);
  put32(bytes, 0, value);
  return bytes;
}

// Fills the fields that the tests vary through arguments; the setup packet, start frame and packet
// count are set by the caller afterwards where a request needs them.
UsbipCmdSubmit submit(std::uint32_t seqnum, std::uint32_t direction, std::uint32_t ep,
                      std::uint32_t transferFlags, std::int32_t transferBufferLength) {
  UsbipCmdSubmit request;
  request.basic.command = USBIP_CMD_SUBMIT;
  request.basic.seqnum = seqnum;
  request.basic.devid = 4;
  request.basic.direction = direction;
  request.basic.ep = ep;
  request.transferFlags = transferFlags;
  request.transferBufferLength = transferBufferLength;
  return request;
}

constexpr std::uint32_t kHubAddress = 0x0A0B0C0D;
const Bytes kGetDeviceDescriptor{0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x12, 0x00};

// A received message: the header, then the payload.
MessageBuffer received(std::uint8_t type, const Bytes& payload) {
  // The payload size becomes the header's length field, so the readers see just the bytes given
  // here. That is how the tests below make messages that are too short for their counts.
  MessageBuffer message =
      allocateMessage(type, kHubAddress, static_cast<std::uint32_t>(payload.size()));
  std::copy(payload.begin(), payload.end(), message.get() + 33);
  return message;
}

// Builds 12 fixed bytes, then 12 per packet (length, actual length, status), then dataSize filler
// bytes. Three packets with 150 data bytes make 12 + 36 + 150 = 198. Nothing ties dataSize to the
// packets' lengths, so a test can make the two disagree.
Bytes iso(std::int32_t value, std::uint32_t errorCount, std::uint32_t startFrame,
          const std::vector<std::array<std::uint32_t, 3>>& packets, std::size_t dataSize) {
  Bytes payload =
      concat({le32(static_cast<std::uint32_t>(value)), le32(errorCount), le32(startFrame)});
  for (const auto& packet : packets) {
    for (std::uint32_t field : packet) payload = concat({payload, le32(field)});
  }
  return concat({payload, Bytes(dataSize, 0xEE)});
}

}  // namespace

TEST(TransferMessages, FlagsAndEndpointAddressesMapAsTheHubReadsThem) {
  struct Case {
    std::uint32_t usbip;
    std::uint8_t hub;
  };
  // Bit 0x1 maps to 2 and bit 0x2 to 4, so 0x3 gives 6. Bit 0x200 adds nothing: 0x203 still gives
  // 6.
  for (const Case& c : {Case{0x3, 6}, Case{0x1, 2}, Case{0x2, 4}, Case{0x200, 0}, Case{0x203, 6}}) {
    EXPECT_EQ(hubTransferFlags(c.usbip), c.hub) << c.usbip;
  }
  // IN sets the top bit of the endpoint number, so 1 becomes 0x81; OUT leaves the number as it is.
  EXPECT_EQ(hubEndpointAddress(USBIP_DIR_IN, 1), 0x81);
  EXPECT_EQ(hubEndpointAddress(USBIP_DIR_OUT, 2), 0x02);
}

TEST(TransferMessages, ControlRequestsCarryTheSetupPacketAndOutDataOnly) {
  UsbipCmdSubmit in = submit(0x01020304, USBIP_DIR_IN, 0, 0x201, 18);
  std::copy(kGetDeviceDescriptor.begin(), kGetDeviceDescriptor.end(), in.setup.begin());
  // The payload is 4 + 4 + 8 = 16 bytes: a zero word, the flags (0x201 maps to 2) and the setup
  // packet. The 18 bytes asked for appear only inside the setup packet, as its last two bytes 12
  // 00.
  EXPECT_EQ(bytesOf(buildControlRequest(in, kHubAddress, nullptr)),
            concat({header(16, 3000, 0x01020304, kHubAddress, 16), le32(0), le32(2),
                    kGetDeviceDescriptor}));

  UsbipCmdSubmit out = submit(7, USBIP_DIR_OUT, 0, 0, 8);
  const Bytes setup{0x21, 0x09, 0x00, 0x02, 0x00, 0x00, 0x08, 0x00};
  std::copy(setup.begin(), setup.end(), out.setup.begin());
  const Bytes data{1, 2, 3, 4, 5, 6, 7, 8};
  const MessageBuffer message = buildControlRequest(out, kHubAddress, data.data());
  // OUT data follows the setup packet and counts in the length: 4 + 4 + 8 + 8 = 24, plus the
  // 33-byte header.
  EXPECT_EQ(messageTotalSize(message.get()), 57u);
  EXPECT_EQ(bytesOf(message),
            concat({header(16, 3000, 7, kHubAddress, 24), le32(0), le32(0), setup, data}));
}

TEST(TransferMessages, BulkAndInterruptRequestsHaveTheirGoldenBytes) {
  // The 13 fixed bytes are the endpoint address in four, the flags in one, the pipe type in four
  // and the transfer length in four. An IN request names its 512 bytes but carries none.
  EXPECT_EQ(
      bytesOf(buildBulkIntRequest(submit(9, USBIP_DIR_IN, 1, 0x3, 512), kHubAddress, PIPE_INTERRUPT,
                                  nullptr)),
      concat({header(21, 3000, 9, kHubAddress, 13), Bytes{0x81, 0, 0, 0, 6}, le32(1), le32(512)}));

  const Bytes data{0xA1, 0xB2, 0xC3};
  // Both words are 3 here for different reasons: the first is the bulk pipe type, the second the
  // number of data bytes. The length is 13 + 3 = 16.
  EXPECT_EQ(bytesOf(buildBulkIntRequest(submit(10, USBIP_DIR_OUT, 2, 0, 3), kHubAddress, PIPE_BULK,
                                        data.data())),
            concat({header(21, 3000, 10, kHubAddress, 16), Bytes{0x02, 0, 0, 0, 0}, le32(3),
                    le32(3), data}));

  // An OUT request without data is the bare 46 bytes.
  const MessageBuffer empty =
      buildBulkIntRequest(submit(11, USBIP_DIR_OUT, 2, 0, 0), kHubAddress, PIPE_BULK, nullptr);
  EXPECT_EQ(messageTotalSize(empty.get()), 46u);
  EXPECT_EQ(messageLength(empty.get()), 13u);
}

TEST(TransferMessages, ClearHaltAndUnlinkNameTheirEndpoint) {
  // The submit itself goes to endpoint 0; the endpoint to clear is the 0x81 in the setup packet's
  // index field, and that is what the hub message must carry.
  UsbipCmdSubmit clear = submit(12, USBIP_DIR_OUT, 0, 0, 0);
  const Bytes setup{0x02, 0x01, 0x00, 0x00, 0x81, 0x00, 0x00, 0x00};
  std::copy(setup.begin(), setup.end(), clear.setup.begin());
  EXPECT_EQ(bytesOf(buildClearHaltRequest(clear, kHubAddress)),
            concat({header(29, 0, 12, kHubAddress, 4), le32(0x81)}));

  // Takes no submit, so the tag and timeout stay 0 and the device address and endpoint are all
  // that identify the target.
  EXPECT_EQ(bytesOf(buildUnlinkRequest(kHubAddress, 0x83)),
            concat({header(33, 0, 0, kHubAddress, 4), le32(0x83)}));
}

TEST(TransferMessages, IsochronousRequestsListEachPacketsLength) {
  // The kernel's descriptors, big-endian: offset, length, actual_length, status; the
  // lengths travel.
  const Bytes descriptors{
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x80, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF,  // 384
      0x00, 0x00, 0x01, 0x80, 0x00, 0x00, 0x01, 0x80, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x00,  // 384
      0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0xC0, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x00,  // 192
  };
  // 0x3C0 is 960, the sum of the three packet lengths 384 + 384 + 192.
  UsbipCmdSubmit in = submit(13, USBIP_DIR_IN, 1, 0x2, 0x3C0);
  in.startFrame = 0x1234;
  in.numberOfPackets = 3;
  const MessageBuffer message = buildIsoRequest(in, kHubAddress, descriptors.data(), nullptr);
  // 17 fixed bytes and three 12-byte entries make 53, plus the 33-byte header. Each entry holds
  // the packet's length in little-endian order and two zero words; the descriptor's offset and its
  // status, 0xFFFFFFFF in the first, are not passed on.
  EXPECT_EQ(messageTotalSize(message.get()), 86u);
  EXPECT_EQ(bytesOf(message),
            concat({header(39, 0, 13, kHubAddress, 53), Bytes{0x81, 0, 0, 0, 4}, le32(0x3C0),
                    le32(0x1234), le32(3), le32(0x180), le32(0), le32(0), le32(0x180), le32(0),
                    le32(0), le32(0xC0), le32(0), le32(0)}));

  UsbipCmdSubmit out = submit(14, USBIP_DIR_OUT, 2, 0, 2);
  out.numberOfPackets = 1;
  const Bytes one{0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0};
  const Bytes data{0x55, 0x66};
  // OUT data comes after the last packet entry, so its position depends on the packet count: here
  // 17 + 12 = 29 bytes into the payload.
  EXPECT_EQ(bytesOf(buildIsoRequest(out, kHubAddress, one.data(), data.data())),
            concat({header(39, 0, 14, kHubAddress, 17 + 12 + 2), Bytes{0x02, 0, 0, 0, 0}, le32(2),
                    le32(0), le32(1), le32(2), le32(0), le32(0), data}));

  UsbipCmdSubmit negative = submit(15, USBIP_DIR_IN, 1, 0, 0);
  negative.numberOfPackets = -1;
  // A negative count gives a null message. The descriptors are null too, so the count has to be
  // refused before one is read.
  EXPECT_EQ(buildIsoRequest(negative, kHubAddress, nullptr, nullptr), nullptr);
}

TEST(TransferMessages, ControlAcknowledgementsAreReadWithinTheirLength) {
  // Eight leading bytes that do not affect the result, then status, count and data. The 0xAA
  // filler would show up in the values if the reader took them from the wrong offset.
  const Bytes in = concat({Bytes(8, 0xAA), le32(0), le32(4), Bytes{9, 8, 7, 6}});
  const MessageBuffer message = received(17, in);
  const auto ack = readControlAck(message.get(), USBIP_DIR_IN);
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->status, 0);
  EXPECT_EQ(ack->actualLength, 4u);
  EXPECT_EQ(Bytes(ack->inData, ack->inData + 4), (Bytes{9, 8, 7, 6}));

  // An OUT acknowledgement counts bytes it does not carry.
  const auto out = readControlAck(
      received(17, concat({Bytes(8, 0), le32(static_cast<std::uint32_t>(-32)), le32(8)})).get(),
      USBIP_DIR_OUT);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, -32);
  EXPECT_EQ(out->actualLength, 8u);

  // Five IN bytes are counted but four are present, so there is no result rather than a shortened
  // one.
  EXPECT_FALSE(readControlAck(
      received(17, concat({Bytes(8, 0), le32(0), le32(5), Bytes(4, 0)})).get(), USBIP_DIR_IN));
  // Although an OUT count is not matched against carried data, one of 0xFFFFFFFF is still refused.
  EXPECT_FALSE(readControlAck(received(17, concat({Bytes(8, 0), le32(0), le32(0xFFFFFFFF)})).get(),
                              USBIP_DIR_OUT));
  // One byte short of the 16 that come before any data.
  EXPECT_FALSE(readControlAck(received(17, Bytes(15, 0)).get(), USBIP_DIR_OUT));
}

TEST(TransferMessages, BulkAcknowledgementsCarryACountOrAStatus) {
  // The first word does double duty: negative, it is the status and the count reads as 0;
  // otherwise it is the count and the status is 0.
  const auto failed =
      readBulkIntAck(received(22, le32(static_cast<std::uint32_t>(-32))).get(), USBIP_DIR_IN);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, -32);
  EXPECT_EQ(failed->actualLength, 0u);

  // Held in a variable because inData points into the message, at 33 + 4 = 37, and must not
  // outlive it. The acknowledgements read from temporaries are checked only for values.
  const MessageBuffer full = received(22, concat({le32(512), Bytes(512, 0x5A)}));
  const auto in = readBulkIntAck(full.get(), USBIP_DIR_IN);
  ASSERT_TRUE(in);
  EXPECT_EQ(in->status, 0);
  EXPECT_EQ(in->actualLength, 512u);
  EXPECT_EQ(in->inData, full.get() + 37);

  // The same count of 512 is accepted without data for OUT, while for IN 513 counted over 512
  // carried is refused.
  EXPECT_TRUE(readBulkIntAck(received(22, le32(512)).get(), USBIP_DIR_OUT));
  EXPECT_FALSE(
      readBulkIntAck(received(22, concat({le32(513), Bytes(512, 0)})).get(), USBIP_DIR_IN));
  EXPECT_FALSE(readBulkIntAck(received(22, Bytes(3, 0)).get(), USBIP_DIR_OUT));
}

TEST(TransferMessages, ClearHaltAcknowledgementsCarryTheirStatus) {
  EXPECT_EQ(readClearHaltAck(received(30, le32(static_cast<std::uint32_t>(-32))).get()), -32);
  EXPECT_EQ(readClearHaltAck(received(30, le32(0)).get()), 0);
  // Three bytes cannot hold the status word, so the result is empty, which differs from a status
  // of 0.
  EXPECT_FALSE(readClearHaltAck(received(30, Bytes(3, 0)).get()));
}

TEST(TransferMessages, IsochronousAcknowledgementsSumTheirPackets) {
  const MessageBuffer message = received(
      40, iso(0, 1, 0x4321,
              {{100, 100, 0}, {100, 0, static_cast<std::uint32_t>(-18)}, {100, 50, 0}}, 150));
  // The packet count comes from the caller, not from the message, and decides where the entries
  // end and the data begins.
  const auto ack = readIsoAck(message.get(), 3, USBIP_DIR_IN);
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->status, 0);
  EXPECT_EQ(ack->errorCount, 1u);
  EXPECT_EQ(ack->startFrame, 0x4321u);
  // Summed from the packets' actual lengths, 100 + 0 + 50; the leading word of this message is 0.
  EXPECT_EQ(ack->actualLength, 150u);
  // The data starts after the 33-byte header, 12 fixed bytes and three 12-byte entries.
  EXPECT_EQ(ack->dataArea, message.get() + 45 + 36);
  EXPECT_EQ(ack->packet(1).length, 100u);
  EXPECT_EQ(ack->packet(1).actualLength, 0u);
  EXPECT_EQ(ack->packet(1).status, -18);

  // A failed transfer reports no bytes but keeps its packet entries.
  const MessageBuffer failedMessage = received(40, iso(-71, 0, 0, {{8, 8, 0}, {8, 8, 0}}, 0));
  // The entries add up to 16 bytes, but the negative leading word makes the total 0.
  const auto failed = readIsoAck(failedMessage.get(), 2, USBIP_DIR_IN);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, -71);
  EXPECT_EQ(failed->actualLength, 0u);
  EXPECT_EQ(failed->packet(1).actualLength, 8u);

  // Repacked from a type-83 message: packets of 10 and 10 with 4 and 6 bytes, P = 10, and
  // each packet at its own place of a 20-byte data area.
  const auto repacked =
      readIsoAck(received(40, iso(10, 0, 0, {{10, 4, 0}, {10, 6, 0}}, 20)).get(), 2, USBIP_DIR_IN);
  ASSERT_TRUE(repacked);
  // A positive leading word is not an error: 10 gives status 0, and the total is 4 + 6 from the
  // entries.
  EXPECT_EQ(repacked->status, 0);
  EXPECT_EQ(repacked->actualLength, 10u);
}

TEST(TransferMessages, IsochronousAcknowledgementsRefuseCountsPastTheirEnd) {
  // A third packet entry does not fit the 11 bytes after two.
  EXPECT_FALSE(
      readIsoAck(received(40, iso(0, 0, 0, {{8, 0, 0}, {8, 0, 0}}, 11)).get(), 3, USBIP_DIR_OUT));
  // Twelve filler bytes are just enough for a third entry. Its fields then read 0xEEEEEEEE, which
  // passes because OUT counts are not held against a data area.
  EXPECT_TRUE(
      readIsoAck(received(40, iso(0, 0, 0, {{8, 0, 0}, {8, 0, 0}}, 12)).get(), 3, USBIP_DIR_OUT));
  // More IN bytes counted than the data area holds.
  EXPECT_FALSE(
      readIsoAck(received(40, iso(0, 0, 0, {{8, 8, 0}, {8, 8, 0}}, 15)).get(), 2, USBIP_DIR_IN));
  // The same counts are fine for OUT, which carries no data.
  EXPECT_TRUE(
      readIsoAck(received(40, iso(0, 0, 0, {{8, 8, 0}, {8, 8, 0}}, 0)).get(), 2, USBIP_DIR_OUT));
  // Actual lengths whose sum passes 32 bits do not wrap around.
  EXPECT_FALSE(readIsoAck(received(40, iso(0, 0, 0, {{1, 0xFFFFFFFF, 0}, {1, 2, 0}}, 1)).get(), 2,
                          USBIP_DIR_IN));
  // Even with no packets the 12 fixed bytes must be there.
  EXPECT_FALSE(readIsoAck(received(40, Bytes(11, 0)).get(), 0, USBIP_DIR_OUT));
  // 0x40000000 entries of 12 bytes make 0x300000000, whose low 32 bits are 0. A size computed in
  // 32 bits would seem to fit this empty message, so the check must not wrap.
  EXPECT_FALSE(readIsoAck(received(40, iso(0, 0, 0, {}, 0)).get(), 0x40000000, USBIP_DIR_OUT));
}
