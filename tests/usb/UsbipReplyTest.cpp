// The kernel's reply to each hub acknowledgement, made from the recorded request: the header
// fields, which bytes of the acknowledgement follow it, and the packet descriptors. Hub
// acknowledgements are untrusted: nothing in one may make the reply claim more than the
// request asked for, or point outside the message.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "hub/HubMessage.h"
#include "hub/LittleEndian.h"
#include "usb/BigEndian.h"
#include "usb/UsbipReply.h"

namespace {

// The reply tests share one identity: seqnum 41, devid 5, endpoint 1. Leaving out the packet
// lengths gives numberOfPackets 0 and no descriptors, which is how a request that is not
// isochronous is recorded. The transfer length is not derived from the packet lengths, so the
// caller passes their sum itself, such as 30 for {10, 10, 10}.
PendingRequest request(std::uint32_t direction, std::int32_t length,
                       const std::vector<std::uint32_t>& packetLengths = {}) {
  PendingRequest recorded;
  recorded.header.basic = {USBIP_CMD_SUBMIT, 41, 5, direction, 1};
  recorded.header.transferBufferLength = length;
  recorded.header.numberOfPackets = static_cast<std::int32_t>(packetLengths.size());
  // Sized before the loop, because the loop writes through data() and does not grow the vector.
  recorded.packetDescriptors.resize(packetLengths.size() * kUsbipIsoDescriptorSize);
  // Each offset is the sum of the lengths before it, so {10, 10, 10} is recorded at 0, 10 and 20.
  std::uint32_t offset = 0;
  for (std::size_t i = 0; i < packetLengths.size(); ++i) {
    writeUsbipIsoDescriptor(recorded.packetDescriptors.data() + i * kUsbipIsoDescriptorSize,
                            {offset, packetLengths[i], 0, 0});
    offset += packetLengths[i];
  }
  return recorded;
}

// The message is addressed to 7 while the request has devid 5, so a reply with devid 5 took its
// identity from the recorded request.
MessageBuffer message(std::uint8_t type, const std::vector<std::uint8_t>& payload) {
  MessageBuffer built = allocateMessage(type, 7, static_cast<std::uint32_t>(payload.size()));
  std::copy(payload.begin(), payload.end(), built.get() + kHubHeaderSize);
  return built;
}

// Grows the vector only when the four bytes do not fit: an offset equal to the current size
// appends, and a smaller one that fits overwrites in place.
void put(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value) {
  if (bytes.size() < offset + 4) bytes.resize(offset + 4);
  le::put32(bytes.data() + offset, value);
}

// A bulk or interrupt acknowledgement: the value, then the IN bytes 0, 1, 2, ...
MessageBuffer bulkAck(std::int32_t value, std::size_t inBytes) {
  // The value and the number of bytes are independent, so a test can claim 512 and carry only 10.
  std::vector<std::uint8_t> payload;
  put(payload, 0, static_cast<std::uint32_t>(value));
  for (std::size_t i = 0; i < inBytes; ++i) payload.push_back(static_cast<std::uint8_t>(i));
  return message(MSG_BULK_INT_ACK, payload);
}

// One packet entry: length is the room the packet takes up in the payload, actual the number of
// bytes it claims. A test may set actual above length on purpose.
struct IsoPacket {
  std::uint32_t length;
  std::uint32_t actual;
  std::int32_t status;
};

// An isochronous acknowledgement whose packet i lies at the sum of the lengths before it,
// each byte of it i + 1.
MessageBuffer isoAck(std::int32_t value, const std::vector<IsoPacket>& packets,
                     std::size_t cutPayloadTo = SIZE_MAX) {
  // The payload is 12 bytes of fields, then 12 bytes of entry for each packet, then the data
  // areas. The areas are added for OUT tests too, so those also carry bytes that must stay out of
  // the reply.
  std::vector<std::uint8_t> payload;
  put(payload, 0, static_cast<std::uint32_t>(value));
  put(payload, 4, 3);     // error_count
  put(payload, 8, 900);   // start_frame
  for (const IsoPacket& packet : packets) {
    // Taken once per packet, because each put grows the payload and a fresh size() would shift the
    // later fields.
    const std::size_t entry = payload.size();
    put(payload, entry, packet.length);
    put(payload, entry + 4, packet.actual);
    put(payload, entry + 8, static_cast<std::uint32_t>(packet.status));
  }
  for (std::size_t i = 0; i < packets.size(); ++i) {
    std::vector<std::uint8_t> area(packets[i].length, 0);
    // The minimum keeps the fill inside the area: {4, 10} fills 4 bytes. With {10, 4} six bytes
    // stay zero, and they would show up in the result if padding were sent.
    std::fill_n(area.begin(), std::min(packets[i].actual, packets[i].length),
                static_cast<std::uint8_t>(i + 1));
    payload.insert(payload.end(), area.begin(), area.end());
  }
  if (cutPayloadTo < payload.size()) payload.resize(cutPayloadTo);
  return message(MSG_ISO_ACK, payload);
}

UsbipRetSubmit headerOf(const UsbipReply& reply) {
  UsbipRetSubmit header;
  header.basic = readUsbipBasic(reply.header.data());
  // The five basic fields take 4 bytes each, so the fields of the reply itself start at byte 20.
  const std::uint8_t* fields = reply.header.data() + 20;
  header.status = be::getSigned32(fields);
  header.actualLength = be::getSigned32(fields + 4);
  header.startFrame = be::getSigned32(fields + 8);
  header.numberOfPackets = be::getSigned32(fields + 12);
  header.errorCount = be::getSigned32(fields + 16);
  return header;
}

// A piece is an address and a size, so the bytes it points at must still exist when this runs.
std::vector<std::uint8_t> inBytes(const UsbipReply& reply) {
  std::vector<std::uint8_t> bytes;
  for (const UsbipReplyPiece& piece : reply.inData) {
    bytes.insert(bytes.end(), piece.bytes, piece.bytes + piece.size);
  }
  return bytes;
}

std::vector<UsbipIsoDescriptor> descriptorsOf(const UsbipReply& reply) {
  std::vector<UsbipIsoDescriptor> descriptors;
  for (std::size_t at = 0; at < reply.packetDescriptors.size(); at += kUsbipIsoDescriptorSize) {
    descriptors.push_back(readUsbipIsoDescriptor(reply.packetDescriptors.data() + at));
  }
  return descriptors;
}

}  // namespace

TEST(UsbipReply, TransferAcknowledgementsBecomeStatusCountAndInBytes) {
  struct Case {
    const char* name;
    PendingRequest recorded;
    MessageBuffer ack;
    std::int32_t status;
    std::int32_t actual;
    std::size_t dataBytes;
  };
  // In a control acknowledgement the status is at byte 8, the count at byte 12 and the data from
  // byte 16, here 18 bytes of 0xAB.
  std::vector<std::uint8_t> control(16, 0);
  put(control, 8, 0);
  put(control, 12, 18);
  control.resize(16 + 18, 0xAB);
  std::vector<Case> cases;
  // A negative value becomes the status with a count of 0, while the 512 of the next rows becomes
  // the count with status 0.
  cases.push_back({"bulk stall", request(USBIP_DIR_IN, 512), bulkAck(-32, 0), -32, 0, 0});
  cases.push_back({"bulk IN", request(USBIP_DIR_IN, 512), bulkAck(512, 512), 0, 512, 512});
  cases.push_back({"bulk OUT", request(USBIP_DIR_OUT, 512), bulkAck(512, 0), 0, 512, 0});
  cases.push_back({"bulk IN above the request", request(USBIP_DIR_IN, 64), bulkAck(100, 100), 0,
                   64, 64});
  // Missing bytes fail the whole transfer here; it is not reported as a short read of 10.
  cases.push_back({"bulk IN claiming bytes it lacks", request(USBIP_DIR_IN, 512), bulkAck(512, 10),
                   kUsbipProtocolError, 0, 0});
  cases.push_back({"bulk without its value", request(USBIP_DIR_IN, 8),
                   message(MSG_BULK_INT_ACK, {1, 2}), kUsbipProtocolError, 0, 0});
  cases.push_back({"control IN", request(USBIP_DIR_IN, 64), message(MSG_CTRL_ACK, control), 0, 18,
                   18});
  cases.push_back({"a bulk acknowledgement for an isochronous request",
                   request(USBIP_DIR_IN, 8, {8}), bulkAck(8, 8), kUsbipProtocolError, 0, 0});
  // Read as little-endian, the payload is 0xFFFFFFE0, which is -32 as a signed number.
  cases.push_back({"clear halt", request(USBIP_DIR_OUT, 0),
                   message(MSG_CLEAR_HALT_ACK, {0xE0, 0xFF, 0xFF, 0xFF}), -32, 0, 0});
  for (const Case& test : cases) {
    const auto reply = buildUsbipReply(test.recorded, test.ack.get());
    ASSERT_TRUE(reply) << test.name;
    const UsbipRetSubmit header = headerOf(*reply);
    EXPECT_EQ(header.basic.command, USBIP_RET_SUBMIT) << test.name;
    EXPECT_EQ(header.basic.seqnum, 41u) << test.name;
    EXPECT_EQ(header.basic.devid, 5u) << test.name;
    EXPECT_EQ(header.status, test.status) << test.name;
    EXPECT_EQ(header.actualLength, test.actual) << test.name;
    // The packet count and the size of the descriptors follow the request even in the rows that
    // fail.
    EXPECT_EQ(header.numberOfPackets, test.recorded.header.numberOfPackets) << test.name;
    EXPECT_EQ(inBytes(*reply).size(), test.dataBytes) << test.name;
    EXPECT_EQ(reply->packetDescriptors.size(), test.recorded.packetDescriptors.size()) << test.name;
  }
}

TEST(UsbipReply, AnAcceptedSetConfigurationIsReported) {
  PendingRequest recorded = request(USBIP_DIR_OUT, 0);
  // Request type 0 and request 9 are SET_CONFIGURATION; the next two bytes are wValue,
  // little-endian, so 2 is the configuration expected back.
  recorded.header.setup = {0x00, 9, 2, 0, 0, 0, 0, 0};
  std::vector<std::uint8_t> payload(16, 0);
  EXPECT_EQ(buildUsbipReply(recorded, message(MSG_CTRL_ACK, payload).get())->acceptedConfiguration,
            2);
  // With an error status at byte 8 the device refused the request, so no configuration may be
  // reported.
  put(payload, 8, static_cast<std::uint32_t>(-32));
  EXPECT_FALSE(buildUsbipReply(recorded, message(MSG_CTRL_ACK, payload).get())
                   ->acceptedConfiguration);
  recorded.header.setup = {0x00, 9, 2, 0, 1, 0, 0, 0};  // wIndex 1: not the device's request
  // The status goes back to 0 so that wIndex is the only reason left for reporting nothing.
  put(payload, 8, 0);
  EXPECT_FALSE(buildUsbipReply(recorded, message(MSG_CTRL_ACK, payload).get())
                   ->acceptedConfiguration);
}

TEST(UsbipReply, IsochronousPacketsAreTakenWhereTheyLieAndSentPacked) {
  const PendingRequest recorded = request(USBIP_DIR_IN, 30, {10, 10, 10});
  const MessageBuffer ack = isoAck(0, {{10, 4, 0}, {10, 10, 0}, {10, 0, -18}});
  const auto reply = buildUsbipReply(recorded, ack.get());
  ASSERT_TRUE(reply);
  const UsbipRetSubmit header = headerOf(*reply);
  EXPECT_EQ(header.status, 0);
  EXPECT_EQ(header.actualLength, 14);
  EXPECT_EQ(header.numberOfPackets, 3);
  EXPECT_EQ(header.startFrame, 900);
  EXPECT_EQ(header.errorCount, 3);
  // Four bytes of 1 and ten of 2: the six unused bytes of the first area are skipped, and the
  // total matches the count of 14.
  std::vector<std::uint8_t> expected(4, 1);
  expected.insert(expected.end(), 10, 2);
  EXPECT_EQ(inBytes(*reply), expected);
  const auto descriptors = descriptorsOf(*reply);
  ASSERT_EQ(descriptors.size(), 3u);
  EXPECT_EQ(descriptors[0].offset, 0u);
  // The offset stays at the requested 10 although the data is packed and packet 1 starts at byte 4
  // of it.
  EXPECT_EQ(descriptors[1].offset, 10u);
  EXPECT_EQ(descriptors[0].actualLength, 4u);
  EXPECT_EQ(descriptors[1].actualLength, 10u);
  EXPECT_EQ(descriptors[2].actualLength, 0u);
  EXPECT_EQ(descriptors[2].status, -18);
}

// A packet's count is the smallest of what its entry claims, the entry's own length and the length
// requested; for IN, the bytes present in the message limit it too.
TEST(UsbipReply, IsochronousCountsAreClampedToTheRequestAndTheMessage) {
  struct Case {
    const char* name;
    PendingRequest recorded;
    MessageBuffer ack;
    std::int32_t status;
    std::vector<std::uint32_t> actuals;
  };
  std::vector<Case> cases;
  cases.push_back({"OUT 100, 0 and 50", request(USBIP_DIR_OUT, 300, {100, 100, 100}),
                   isoAck(0, {{100, 100, 0}, {100, 0, 0}, {100, 50, 0}}), 0, {100, 0, 50}});
  // An error for the whole transfer sets each count to 0, whatever the entries claim.
  cases.push_back({"a failed transfer", request(USBIP_DIR_IN, 20, {10, 10}),
                   isoAck(-71, {{10, 10, 0}, {10, 10, 0}}), -71, {0, 0}});
  cases.push_back({"actual above the packet asked for", request(USBIP_DIR_IN, 16, {8, 8}),
                   isoAck(0, {{10, 10, 0}, {10, 10, 0}}), 0, {8, 8}});
  cases.push_back({"actual above its entry", request(USBIP_DIR_OUT, 20, {10, 10}),
                   isoAck(0, {{4, 10, 0}, {10, 10, 0}}), 0, {4, 10}});
  // The cut keeps the 12 bytes of fields, both entries and 15 data bytes: 10 go to the first
  // packet and 5 are left for the second.
  cases.push_back({"IN bytes the message lacks", request(USBIP_DIR_IN, 20, {10, 10}),
                   isoAck(0, {{10, 10, 0}, {10, 10, 0}}, 12 + 24 + 15), 0, {10, 5}});
  // One entry with its data makes 12 + 12 + 10 = 34 bytes, short of the 36 that the fields and two
  // entries need.
  cases.push_back({"entries the message lacks", request(USBIP_DIR_IN, 20, {10, 10}),
                   isoAck(0, {{10, 10, 0}}), kUsbipProtocolError, {0, 0}});
  for (const Case& test : cases) {
    const auto reply = buildUsbipReply(test.recorded, test.ack.get());
    ASSERT_TRUE(reply) << test.name;
    const UsbipRetSubmit header = headerOf(*reply);
    EXPECT_EQ(header.status, test.status) << test.name;
    std::vector<std::uint32_t> actuals;
    for (const auto& descriptor : descriptorsOf(*reply)) actuals.push_back(descriptor.actualLength);
    EXPECT_EQ(actuals, test.actuals) << test.name;
    // The header's count must equal the sum over the descriptors, and for IN also the number of
    // bytes sent, or the receiver would misjudge where the data ends.
    const auto sum = std::accumulate(actuals.begin(), actuals.end(), 0u);
    EXPECT_EQ(header.actualLength, static_cast<std::int32_t>(sum)) << test.name;
    if (test.recorded.header.basic.direction == USBIP_DIR_IN) {
      EXPECT_EQ(inBytes(*reply).size(), sum) << test.name;
    } else {
      EXPECT_TRUE(reply->inData.empty()) << test.name;
    }
  }
}

// These types give no reply at all, unlike a malformed transfer acknowledgement, which gives one
// with kUsbipProtocolError.
TEST(UsbipReply, OnlyTransferAcknowledgementsAnswerARequest) {
  for (std::uint8_t type : {MSG_DEVICE_UNBIND_ACK, MSG_ISO_ACK_V2, MSG_POWER_PORT_ACK}) {
    EXPECT_FALSE(buildUsbipReply(request(USBIP_DIR_IN, 8), message(type, {0, 0, 0, 0}).get()))
        << int{type};
  }
}

TEST(UsbipReply, AFailureReplyCompletesEveryPacket) {
  // No acknowledgement is involved: the error is copied to the header and to both descriptors,
  // with every count at 0.
  const UsbipReply reply = buildUsbipFailureReply(request(USBIP_DIR_IN, 20, {10, 10}), -19);
  EXPECT_EQ(reply.kind, UsbipReplyKind::Iso);
  EXPECT_EQ(headerOf(reply).status, -19);
  EXPECT_EQ(headerOf(reply).actualLength, 0);
  EXPECT_EQ(headerOf(reply).numberOfPackets, 2);
  for (const auto& descriptor : descriptorsOf(reply)) {
    EXPECT_EQ(descriptor.actualLength, 0u);
    EXPECT_EQ(descriptor.status, -19);
  }
  EXPECT_TRUE(buildUsbipFailureReply(request(USBIP_DIR_IN, 8), -19).packetDescriptors.empty());
}
