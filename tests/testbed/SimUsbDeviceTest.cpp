// The simulated USB device behind the hub simulator, driven by a raw client over plain TCP
// that builds the transfer requests and reads the acknowledgements by hand, from the layouts
// alone.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "HubTestClient.h"
#include "TestFrames.h"
#include "testbed/hubsim/HubSimulator.h"

namespace {

using namespace std::chrono_literals;
using namespace testframes;

// Bound of the waits that are expected to see nothing.
constexpr auto kUsbQuiet = 150ms;
// The addresses also serve as product ids and as the numbers in the serials, so a test can tell
// from a descriptor which device it came from.
constexpr std::uint32_t kHighSpeed = 1001;
constexpr std::uint32_t kSuperSpeed = 1002;
constexpr std::uint32_t kPlain = 1003;  // no simulated USB device
// The status expected for a refused control request and for a transfer on a stalled or mismatched
// endpoint.
constexpr std::int32_t kStall = -32;

// Leaving usb unset is what makes a device plain: it is announced like the others but has no
// simulated USB device behind it. The configuration and interface counts are not set here, so that
// a test can see where the announced ones come from.
SimHubOptions::Device device(std::uint32_t address, std::int8_t speed, bool usb) {
  SimHubOptions::Device device;
  device.info.idVendor = 0x1209;
  device.info.idProduct = static_cast<std::uint16_t>(address);
  device.info.vendor = "Acme";
  device.info.product = "Loop";
  device.info.deviceSerial = "L-" + std::to_string(address);
  device.info.address = address;
  device.info.interfaceClass = 0xFF;
  device.info.speed = speed;
  if (usb) device.usb = SimUsbKnobs{};
  return device;
}

// The order of the devices is the order in which the session receives their announcements. The
// knobs reach the high-speed device alone; the SuperSpeed one keeps the defaults.
HubSimulator::Options usbHub(const SimUsbKnobs& knobs = {}) {
  HubSimulator::Options options;
  options.hub.devices = {device(kHighSpeed, 2, true), device(kSuperSpeed, 3, true),
                         device(kPlain, 2, false)};
  options.hub.devices[0].usb = knobs;
  return options;
}

// Low byte first: 0x09, 0x12 reads as 0x1209. Both bytes must exist, as the index is not checked.
std::uint16_t le16(const Bytes& bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

// Reads the same four bytes as le32 but as a signed value, so 0xFFFFFFE0 becomes -32.
std::int32_t signed32(const Bytes& bytes, std::size_t offset) {
  return static_cast<std::int32_t>(le32(bytes, offset));
}

// Builds the 33-byte header and appends the payload. The buffer is sized from the payload, so the
// copy always fits and the length field matches. The high half of the tag at 21 is left untouched,
// and expectHeader wants it back as zero.
Bytes request(std::uint8_t type, std::uint32_t address, std::uint32_t tag, std::uint32_t timeoutMs,
              const Bytes& payload) {
  Bytes bytes = message(type, address, static_cast<std::uint32_t>(payload.size()));
  setLe32(bytes, 1, timeoutMs);
  setLe32(bytes, 17, tag);
  std::copy(payload.begin(), payload.end(), bytes.begin() + 33);
  return bytes;
}

// The eight bytes of a USB setup packet in their order on the wire, so the tests can write them as
// a braced list: {0x80, 6, 0x0100, 0, 64} asks for up to 64 bytes of the device descriptor.
struct SetupPacket {
  std::uint8_t requestType;
  std::uint8_t request;
  std::uint16_t value;
  std::uint16_t index;
  std::uint16_t length;
};

Bytes control(std::uint32_t address, std::uint32_t tag, const SetupPacket& setup,
              const Bytes& out = {}) {
  Bytes payload(16 + out.size(), 0);
  payload[8] = setup.requestType;
  payload[9] = setup.request;
  setLe16(payload, 10, setup.value);
  setLe16(payload, 12, setup.index);
  setLe16(payload, 14, setup.length);
  std::copy(out.begin(), out.end(), payload.begin() + 16);
  return request(16, address, tag, 3000, payload);
}

// Serves bulk and interrupt transfers alike; pipeType tells them apart, 3 for bulk and 1 for
// interrupt. The fixed part is 13 bytes: endpoint at 0, pipe type at 5, length at 9. For an IN
// endpoint, length is the most the client will take and out stays empty.
Bytes bulk(std::uint32_t address, std::uint32_t tag, std::uint8_t endpoint, std::uint32_t pipeType,
           std::uint32_t length, const Bytes& out = {}) {
  Bytes payload(13 + out.size(), 0);
  setLe32(payload, 0, endpoint);
  setLe32(payload, 5, pipeType);
  setLe32(payload, 9, length);
  std::copy(out.begin(), out.end(), payload.begin() + 13);
  return request(21, address, tag, 3000, payload);
}

Bytes bulkOut(std::uint32_t address, std::uint32_t tag, const Bytes& data) {
  return bulk(address, tag, 0x02, 3, static_cast<std::uint32_t>(data.size()), data);
}

// Shared by clear halt (type 29) and unlink (type 33), whose payload is just the endpoint. Their
// timeout of zero is not counted as a protocol error.
Bytes endpointRequest(std::uint8_t type, std::uint32_t address, std::uint32_t tag,
                      std::uint32_t endpoint) {
  Bytes payload(4, 0);
  setLe32(payload, 0, endpoint);
  return request(type, address, tag, 0, payload);
}

// An unlink names the endpoint and not the tag of the request it cancels, so its own tag is simply
// zero.
Bytes unlink(std::uint32_t address, std::uint8_t endpoint) {
  return endpointRequest(33, address, 0, endpoint);
}

// The payload is 17 fixed bytes, then 12 bytes per packet, then the OUT data. Two packets of 16
// bytes with their data make 17 + 24 + 32 = 73 bytes and a total of 32.
Bytes iso(std::uint8_t type, std::uint32_t address, std::uint32_t tag, std::uint8_t endpoint,
          const std::vector<std::uint32_t>& lengths, const Bytes& out = {}) {
  std::uint32_t total = 0;
  for (const std::uint32_t length : lengths) total += length;
  Bytes payload(17 + 12 * lengths.size() + out.size(), 0);
  setLe32(payload, 0, endpoint);
  setLe32(payload, 5, total);
  setLe32(payload, 9, 77);  // start_frame
  setLe32(payload, 13, static_cast<std::uint32_t>(lengths.size()));
  // A packet's descriptor gets its requested length; the other eight bytes stay zero, as the
  // acknowledgement is what brings the actual length and the status.
  for (std::size_t i = 0; i < lengths.size(); ++i) setLe32(payload, 17 + 12 * i, lengths[i]);
  std::copy(out.begin(), out.end(), payload.begin() + 17 + 12 * lengths.size());
  return request(type, address, tag, 0, payload);
}

// The header of an acknowledgement: type, tag, high tag, address and length as expected.
void expectHeader(const Bytes& ack, std::uint8_t type, std::uint32_t tag, std::uint32_t address) {
  // A failed ASSERT leaves this helper but not the calling test, so a caller that goes on to index
  // into ack needs its own size check.
  ASSERT_GE(ack.size(), 33u);
  EXPECT_EQ(ack[0], type);
  EXPECT_EQ(slice(ack, 1, 16), Bytes(16, 0)) << "timeoutMs and the reserved bytes";
  EXPECT_EQ(le32(ack, 17), tag);
  EXPECT_EQ(le32(ack, 21), 0u);
  EXPECT_EQ(le32(ack, 25), address);
  // The length field must agree with the bytes received, which holds for deliberately truncated
  // answers too.
  EXPECT_EQ(le32(ack, 29), ack.size() - 33);
}

// Status and IN data of a control acknowledgement.
struct ControlAnswer {
  // The default of 1 is neither success nor kStall, so an acknowledgement that could not be read
  // fails whichever status a test expects.
  std::int32_t status = 1;
  Bytes data;
};

// The status is at 41 and the data starts at 33 + 16 = 49. A frame of another type or a shorter
// one gives the default answer instead of reading past its end.
ControlAnswer controlAnswer(const Bytes& ack) {
  if (ack.size() < 49 || ack[0] != 17) return {};
  return {signed32(ack, 41), Bytes(ack.begin() + 49, ack.end())};
}

// Builds the string descriptor expected for ASCII text: total length, descriptor type 3, then each
// character with a zero high byte. "Acme" gives 2 + 2 * 4 = 10 bytes. The length is a single byte,
// so the text may have at most 126 characters.
Bytes utf16(const std::string& text) {
  Bytes bytes = {static_cast<std::uint8_t>(2 + 2 * text.size()), 3};
  for (const char c : text) bytes.insert(bytes.end(), {static_cast<std::uint8_t>(c), 0});
  return bytes;
}

// A logged-in client with both simulated devices bound; the bind acknowledgements by address.
class UsbSession {
 public:
  explicit UsbSession(const HubSimulator::Options& options)
      : simulator(options), client(simulator.port()) {}

  // Must succeed before anything else is sent. It reads every message that login and binding
  // bring, so that the next one received belongs to the test's own request.
  bool start() {
    if (client.logIn().empty()) return false;
    for (int i = 0; i < 3; ++i) {
      announcements.push_back(client.receive());
      // A device information message in its longest form: 33 + 501 bytes.
      if (announcements.back().size() != 534) return false;
    }
    for (const std::uint32_t address : {kHighSpeed, kSuperSpeed}) {
      // Type 28 asks for the bind. The acknowledgement comes first, then a fresh device
      // information, which has to be read here or the next exchange would take it for its answer.
      if (!client.send(message(28, address, 0))) return false;
      bindAcks[address] = client.receive();
      if (client.receive().size() != 534) return false;
    }
    // Checks the high-speed bind alone; a test that relies on the SuperSpeed descriptors checks
    // that size itself.
    return bindAcks[kHighSpeed].size() == 33u + 65878u;
  }

  // Sends the request and returns the next message.
  Bytes exchange(const Bytes& bytes) {
    // An empty result stands for a failed send.
    if (!client.send(bytes)) return {};
    return client.receive();
  }

  // Each request gets a new tag, starting at 101, and the acknowledgement must echo it, so an
  // answer to an earlier request is not mistaken for this one.
  ControlAnswer ask(std::uint32_t address, const SetupPacket& setup) {
    const Bytes ack = exchange(control(address, ++tag, setup));
    expectHeader(ack, 17, tag, address);
    return controlAnswer(ack);
  }

  // The simulator has to be declared before the client: members are built in this order, and the
  // client needs the port of a running simulator. On destruction the client goes first.
  HubSimulator simulator;
  HubTestClient client;
  std::vector<Bytes> announcements;  // the device information of all three, in order
  std::map<std::uint32_t, Bytes> bindAcks;
  std::uint32_t tag = 100;
};

struct Endpoint {
  std::uint8_t address;
  std::uint8_t type;  // bmAttributes bits 0-1: 1 iso, 2 bulk, 3 interrupt
  // Lets EXPECT_EQ compare whole endpoint lists.
  bool operator==(const Endpoint& other) const {
    return address == other.address && type == other.type;
  }
};

// Walks the configurations after the device descriptor: their endpoints in order, and the
// number of SuperSpeed companion descriptors seen. Stops at a zero length.
struct Walk {
  std::vector<std::vector<Endpoint>> configurations;
  std::size_t companions = 0;
  // The offset right after the last configuration. It stays 0 when the walk stops early.
  std::size_t end = 0;
};

// Relies on two lengths in the descriptors: the total at bytes 2 and 3 of a configuration leads to
// the next configuration, and the first byte of each descriptor leads to the next one inside it.
Walk walk(const Bytes& area, std::size_t offset, std::size_t count) {
  Walk result;
  for (std::size_t c = 0; c < count; ++c) {
    // Type 2 marks a configuration descriptor; anything else ends the walk with fewer
    // configurations than asked for, which the caller sees from the count.
    if (area[offset + 1] != 2) return result;
    const std::size_t configurationEnd = offset + le16(area, offset + 2);
    std::vector<Endpoint> endpoints;
    // Without the test for zero, a descriptor of length 0 would keep the loop on the same spot
    // forever.
    for (std::size_t at = offset; at < configurationEnd && area[at] != 0; at += area[at]) {
      if (area[at + 1] == 5)
        endpoints.push_back({area[at + 2], static_cast<std::uint8_t>(area[at + 3] & 3)});
      // 0x30 is the type of a SuperSpeed endpoint companion descriptor.
      if (area[at + 1] == 0x30) ++result.companions;
    }
    result.configurations.push_back(endpoints);
    offset = configurationEnd;
  }
  result.end = offset;
  return result;
}

// In order: bulk OUT and IN, interrupt IN, isochronous IN and OUT. Bit 7 of the address marks an
// IN endpoint.
const std::vector<Endpoint> kConfiguration1 = {
    {0x02, 2}, {0x81, 2}, {0x83, 3}, {0x85, 1}, {0x06, 1}};
const std::vector<Endpoint> kConfiguration2 = {{0x81, 3}};

}  // namespace

TEST(SimUsbDevice, BindAcknowledgementsCarryBothConfigurationsAtHighAndSuperSpeed) {
  UsbSession session(usbHub());
  ASSERT_TRUE(session.start());
  for (const auto& [address, speed] :
       std::vector<std::pair<std::uint32_t, int>>{{kHighSpeed, 2}, {kSuperSpeed, 3}}) {
    SCOPED_TRACE(address);
    const Bytes& ack = session.bindAcks[address];
    ASSERT_EQ(ack.size(), 33u + 65878u);
    EXPECT_EQ(signed32(ack, 33), 1);
    EXPECT_EQ(ack[37], speed);
    // The 18-byte device descriptor follows the speed byte at 37, and the configurations follow it
    // at 38 + 18 = 56.
    const Bytes deviceDescriptor = slice(ack, 38, 18);
    EXPECT_EQ(deviceDescriptor[0], 18);
    EXPECT_EQ(deviceDescriptor[1], 1);
    // The USB version in the descriptor, 3.00 or 2.00, has to match the speed.
    EXPECT_EQ(le16(deviceDescriptor, 2), speed == 3 ? 0x0300 : 0x0200);
    EXPECT_EQ(le16(deviceDescriptor, 8), 0x1209);
    EXPECT_EQ(le16(deviceDescriptor, 10), address);
    EXPECT_EQ(Bytes(deviceDescriptor.begin() + 14, deviceDescriptor.end()), Bytes({1, 2, 3, 2}))
        << "string indexes and two configurations";
    const Walk found = walk(ack, 38 + 18, 2);
    ASSERT_EQ(found.configurations.size(), 2u);
    EXPECT_EQ(found.configurations[0], kConfiguration1);
    EXPECT_EQ(found.configurations[1], kConfiguration2) << "0x81 is interrupt now";
    // One companion for each endpoint at SuperSpeed, five in the first configuration and one in
    // the second; high speed has none.
    EXPECT_EQ(found.companions, speed == 3 ? 6u : 0u);
    EXPECT_EQ(ack[found.end], 0) << "nothing follows the configurations";
    EXPECT_EQ(slice(ack, 65591, 5), Bytes({'L', 'o', 'o', 'p', 0}));
  }
  // The announcements count what the descriptors hold; the plain device keeps its own.
  const std::vector<Bytes>& infos = session.announcements;
  // Offsets 255 and 256 hold the numbers of configurations and interfaces.
  EXPECT_EQ(slice(infos[0], 255, 2), Bytes({2, 2}));
  EXPECT_EQ(slice(infos[1], 255, 2), Bytes({2, 2}));
  EXPECT_EQ(slice(infos[2], 255, 2), Bytes({1, 1}));
  EXPECT_TRUE(session.simulator.hubReport().protocolErrors.empty());
}

TEST(SimUsbDevice, AnswersControlRequestsFromItsDescriptors) {
  UsbSession session(usbHub());
  ASSERT_TRUE(session.start());
  // The expected descriptors are cut from the bind acknowledgement, so the test shows that both
  // ways of reading them agree.
  const Bytes& bindAck = session.bindAcks[kHighSpeed];
  const Bytes deviceDescriptor = slice(bindAck, 38, 18);
  // Bytes 2 and 3 of configuration 1 give its total length, and configuration 2 starts where it
  // ends.
  const std::uint16_t firstTotal = le16(bindAck, 56 + 2);
  const Bytes configuration1 = slice(bindAck, 56, firstTotal);
  const Bytes configuration2 = slice(bindAck, 56 + firstTotal, le16(bindAck, 56 + firstTotal + 2));
  struct Case {
    const char* what;
    // For a descriptor request the high byte of the value is the type and the low byte the index,
    // so 0x0201 is the second configuration. The length caps the answer: 8 returns the first 8
    // bytes of a longer descriptor.
    SetupPacket setup;
    std::int32_t status;
    Bytes data;
  };
  // In order: the configuration changes part of the way through.
  const std::vector<Case> cases = {
      {"device descriptor", {0x80, 6, 0x0100, 0, 64}, 0, deviceDescriptor},
      {"device descriptor cut", {0x80, 6, 0x0100, 0, 8}, 0, slice(deviceDescriptor, 0, 8)},
      {"configuration 1 header", {0x80, 6, 0x0200, 0, 9}, 0, slice(configuration1, 0, 9)},
      {"configuration 1 whole", {0x80, 6, 0x0200, 0, 0xFFFF}, 0, configuration1},
      {"configuration 2 whole", {0x80, 6, 0x0201, 0, 0xFFFF}, 0, configuration2},
      {"no third configuration", {0x80, 6, 0x0202, 0, 0xFFFF}, kStall, {}},
      {"languages", {0x80, 6, 0x0300, 0, 255}, 0, {4, 3, 0x09, 0x04}},
      {"manufacturer", {0x80, 6, 0x0301, 0x0409, 255}, 0, utf16("Acme")},
      {"product", {0x80, 6, 0x0302, 0x0409, 255}, 0, utf16("Loop")},
      {"serial", {0x80, 6, 0x0303, 0x0409, 255}, 0, utf16("L-1001")},
      {"serial cut", {0x80, 6, 0x0303, 0x0409, 4}, 0, slice(utf16("L-1001"), 0, 4)},
      {"no string 4", {0x80, 6, 0x0304, 0x0409, 255}, kStall, {}},
      {"no BOS at high speed", {0x80, 6, 0x0F00, 0, 255}, kStall, {}},
      {"device status", {0x80, 0, 0, 0, 2}, 0, {0, 0}},
      {"endpoint status", {0x82, 0, 0, 0x81, 2}, 0, {0, 0}},
      {"configuration", {0x80, 8, 0, 0, 1}, 0, {1}},
      {"interface 1", {0x01, 11, 0, 1, 0}, 0, {}},
      {"no alternate setting 1", {0x01, 11, 1, 1, 0}, kStall, {}},
      {"no configuration 3", {0x00, 9, 3, 0, 0}, kStall, {}},
      {"configuration 2", {0x00, 9, 2, 0, 0}, 0, {}},
      {"configuration now", {0x80, 8, 0, 0, 1}, 0, {2}},
      {"no interface 1 in configuration 2", {0x01, 11, 0, 1, 0}, kStall, {}},
      {"vendor request", {0xC0, 1, 0, 0, 4}, kStall, {}},
      {"SET_ADDRESS", {0x00, 5, 9, 0, 0}, kStall, {}},
  };
  // All cases run in one session, because later ones depend on the configuration that an earlier
  // one selected.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ControlAnswer answer = session.ask(kHighSpeed, c.setup);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.data, c.data);
  }
  const ControlAnswer bos = session.ask(kSuperSpeed, {0x80, 6, 0x0F00, 0, 255});
  EXPECT_EQ(bos.status, 0);
  ASSERT_GE(bos.data.size(), 5u);
  EXPECT_EQ(bos.data[1], 0x0F);
  // The total length inside the BOS descriptor equals what arrived, so the limit of 255 did not
  // cut it.
  EXPECT_EQ(le16(bos.data, 2), bos.data.size());

  const Bytes halt = session.exchange(endpointRequest(29, kHighSpeed, 500, 0x81));
  ASSERT_EQ(halt.size(), 37u);
  expectHeader(halt, 30, 500, kHighSpeed);
  EXPECT_EQ(signed32(halt, 33), 0);
  const SimHubReport report = session.simulator.hubReport();
  EXPECT_TRUE(report.protocolErrors.empty());
  // The BOS request went to the other device and is not counted here.
  EXPECT_EQ(report.usb.at(kHighSpeed).requests.at(16), cases.size());
  EXPECT_EQ(report.usb.at(kHighSpeed).clearHalts, 1u);
  EXPECT_EQ(report.usb.at(kHighSpeed).configuration, 2);
}

TEST(SimUsbDevice, BulkLoopbackReturns64KiBByteForByte) {
  UsbSession session(usbHub());
  ASSERT_TRUE(session.start());
  // A read that comes first waits for the data.
  ASSERT_TRUE(session.client.send(bulk(kSuperSpeed, 1, 0x81, 3, 512)));
  // Nothing has been written yet, so the read stays pending instead of returning empty.
  EXPECT_TRUE(session.client.quietFor(kUsbQuiet));
  // The write is acknowledged first; the waiting read gets its answer after that, under its own
  // older tag.
  const Bytes first = session.exchange(bulkOut(kSuperSpeed, 2, {1, 2, 3}));
  expectHeader(first, 22, 2, kSuperSpeed);
  EXPECT_EQ(signed32(first, 33), 3);
  const Bytes waited = session.client.receive();
  expectHeader(waited, 22, 1, kSuperSpeed);
  EXPECT_EQ(slice(waited, 33, 7), Bytes({3, 0, 0, 0, 1, 2, 3}));

  const Bytes data = randomBytes(64 * 1024, 7);
  std::uint32_t tag = 10;
  // Sixteen writes of 4096 bytes go out before the first read, so the device has to hold all 64
  // KiB.
  for (std::size_t offset = 0; offset < data.size(); offset += 4096) {
    const Bytes ack = session.exchange(bulkOut(kHighSpeed, ++tag, slice(data, offset, 4096)));
    expectHeader(ack, 22, tag, kHighSpeed);
    // An OUT acknowledgement is the header and the four-byte count, without data.
    ASSERT_EQ(ack.size(), 37u);
    ASSERT_EQ(signed32(ack, 33), 4096);
  }
  Bytes back;
  while (back.size() < data.size()) {
    // 3000 does not divide 4096, so reads run across the borders of the writes and show that the
    // data comes back as one stream.
    const Bytes ack = session.exchange(bulk(kHighSpeed, ++tag, 0x81, 3, 3000));
    expectHeader(ack, 22, tag, kHighSpeed);
    const std::int32_t count = signed32(ack, 33);
    // A count of zero would keep this loop running without progress, and a negative one is an
    // error status.
    ASSERT_GT(count, 0);
    ASSERT_EQ(ack.size(), 37u + static_cast<std::size_t>(count));
    back.insert(back.end(), ack.begin() + 37, ack.end());
  }
  EXPECT_EQ(back, data);
  const SimHubReport report = session.simulator.hubReport();
  EXPECT_TRUE(report.protocolErrors.empty());
  EXPECT_EQ(report.usb.at(kHighSpeed).bulkOut, data);
  EXPECT_EQ(report.usb.at(kHighSpeed).bulkOutTotal, data.size());
  EXPECT_EQ(report.usb.at(kSuperSpeed).bulkOutTotal, 3u);
}

TEST(SimUsbDevice, InterruptWaitsForATriggerAndAnUnlinkCancelsIt) {
  UsbSession session(usbHub());
  ASSERT_TRUE(session.start());
  ASSERT_TRUE(session.client.send(bulk(kHighSpeed, 1, 0x83, 1, 8)));
  EXPECT_TRUE(session.client.quietFor(kUsbQuiet));
  ASSERT_TRUE(session.simulator.triggerInterrupt(kHighSpeed, {9, 8, 7}));
  const Bytes report = session.client.receive();
  expectHeader(report, 22, 1, kHighSpeed);
  EXPECT_EQ(slice(report, 33, 7), Bytes({3, 0, 0, 0, 9, 8, 7}));

  ASSERT_TRUE(session.client.send(bulk(kHighSpeed, 2, 0x83, 1, 8)));
  // Both messages are sent without a receive in between, as neither is expected to bring an
  // answer.
  ASSERT_TRUE(session.client.send(unlink(kHighSpeed, 0x83)));
  EXPECT_TRUE(session.client.quietFor(kUsbQuiet)) << "an unlink has no answer";
  // With the request cancelled, this report has no taker and is kept.
  ASSERT_TRUE(session.simulator.triggerInterrupt(kHighSpeed, {1}));
  EXPECT_TRUE(session.client.quietFor(kUsbQuiet)) << "the cancelled request stays unanswered";
  // The report waited for the next request, which gets it at once, cut to its length.
  ASSERT_TRUE(session.simulator.triggerInterrupt(kHighSpeed, {5, 6, 7}, 0x83));
  const Bytes queued = session.exchange(bulk(kHighSpeed, 3, 0x83, 1, 8));
  expectHeader(queued, 22, 3, kHighSpeed);
  EXPECT_EQ(slice(queued, 33, 5), Bytes({1, 0, 0, 0, 1}));
  // The second kept report has three bytes, but this request asks for two and gets 5 and 6.
  const Bytes cut = session.exchange(bulk(kHighSpeed, 4, 0x83, 1, 2));
  EXPECT_EQ(slice(cut, 33, 6), Bytes({2, 0, 0, 0, 5, 6}));

  // In configuration 2 the interrupt endpoint is 0x81, and bulk on it is a mistake.
  ASSERT_EQ(session.ask(kHighSpeed, {0x00, 9, 2, 0, 0}).status, 0);
  ASSERT_TRUE(session.client.send(bulk(kHighSpeed, 5, 0x81, 1, 64)));
  EXPECT_TRUE(session.client.quietFor(kUsbQuiet));
  EXPECT_FALSE(session.simulator.triggerInterrupt(kPlain, {1})) << "no simulated device there";
  // No endpoint is named, so the report goes to the interrupt endpoint of the current
  // configuration, 0x81 here and 0x83 before.
  ASSERT_TRUE(session.simulator.triggerInterrupt(kHighSpeed, {4, 4}));
  const Bytes second = session.client.receive();
  expectHeader(second, 22, 5, kHighSpeed);
  EXPECT_EQ(slice(second, 33, 6), Bytes({2, 0, 0, 0, 4, 4}));
  // Pipe type 3 claims bulk on an interrupt endpoint, which stalls at once and leaves the one
  // protocol error checked below.
  const Bytes wrongType = session.exchange(bulk(kHighSpeed, 6, 0x81, 3, 64));
  expectHeader(wrongType, 22, 6, kHighSpeed);
  EXPECT_EQ(signed32(wrongType, 33), kStall);

  const SimHubReport hub = session.simulator.hubReport();
  EXPECT_EQ(hub.protocolErrors, std::vector<std::string>({"bulk request for endpoint 0x81, which "
                                                          "configuration 2 has as interrupt"}));
  EXPECT_EQ(hub.usb.at(kHighSpeed).unlinks, 1u);
  EXPECT_EQ(hub.usb.at(kHighSpeed).cancelled, 1u);
  // Tags 1 to 6, including the cancelled and the stalled request.
  EXPECT_EQ(hub.usb.at(kHighSpeed).requests.at(21), 6u);
  EXPECT_EQ(hub.usb.at(kHighSpeed).requests.at(33), 1u);
  EXPECT_EQ(hub.usb.at(kHighSpeed).interruptsTriggered, 4u);
}

TEST(SimUsbDevice, IsochronousTransfersInBothFormatsWithShortPackets) {
  SimUsbKnobs knobs;
  // Packets 2 and 5, counted from zero, are the third and sixth and come back half full: 25 of 50
  // bytes and 5 of 10.
  knobs.isoShortEvery = 3;
  UsbSession session(usbHub(knobs));
  ASSERT_TRUE(session.start());
  const std::vector<std::uint32_t> lengths = {100, 200, 50, 80, 60, 10};
  const std::vector<std::uint32_t> actuals = {100, 200, 25, 80, 60, 5};
  const std::uint32_t sumLengths = 500;
  const std::uint32_t sumActuals = 470;
  // Starting at 0xFE makes the pattern wrap: packets 0 to 3 carry 0xFE, 0xFF, 0x00 and 0x01.
  const std::uint32_t tag = 0x1FE;  // packet i carries (0xFE + i) & 0xFF

  for (const std::uint8_t type : {39, 84}) {
    SCOPED_TRACE(static_cast<int>(type));
    // Type 84 is answered by 83 and packs the actual data without gaps; type 39 is answered by 40
    // and keeps each packet at its requested place.
    const bool packed = type == 84;
    const Bytes ack = session.exchange(iso(type, kHighSpeed, tag, 0x85, lengths));
    expectHeader(ack, packed ? 83 : 40, tag, kHighSpeed);
    // 33 header bytes, 12 fixed bytes and 6 descriptors of 12 put the data at 117. The whole frame
    // is then 587 bytes when packed and 617 otherwise.
    const std::size_t dataArea = 45 + 12 * lengths.size();
    ASSERT_EQ(ack.size(), dataArea + (packed ? sumActuals : sumLengths));
    EXPECT_EQ(le32(ack, 33), packed ? sumActuals : 0u);
    EXPECT_EQ(le32(ack, 37), 0u) << "error_count";
    EXPECT_EQ(le32(ack, 41), 77u) << "start_frame";
    std::size_t offset = dataArea;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(le32(ack, 45 + 12 * i), lengths[i]);
      EXPECT_EQ(le32(ack, 49 + 12 * i), actuals[i]);
      EXPECT_EQ(signed32(ack, 53 + 12 * i), 0);
      const auto pattern = static_cast<std::uint8_t>(0xFE + i);
      EXPECT_EQ(slice(ack, offset, actuals[i]), Bytes(actuals[i], pattern));
      // The unpacked form fills the rest of a short packet with zeros.
      if (!packed) {
        EXPECT_EQ(slice(ack, offset + actuals[i], lengths[i] - actuals[i]),
                  Bytes(lengths[i] - actuals[i], 0));
      }
      // After the short packet 2, packet 3 starts 325 bytes into the data when packed and 350
      // bytes otherwise.
      offset += packed ? actuals[i] : lengths[i];
    }

    const Bytes out =
        session.exchange(iso(type, kHighSpeed, tag + 1, 0x06, {16, 16}, Bytes(32, 3)));
    expectHeader(out, packed ? 83 : 40, tag + 1, kHighSpeed);
    ASSERT_EQ(out.size(), 45u + 24u) << "no data comes back for OUT";
    EXPECT_EQ(le32(out, 33), 0u);
    // The actual lengths of the two packets, at 49 and 12 bytes further on.
    EXPECT_EQ(le32(out, 49), 16u);
    EXPECT_EQ(le32(out, 61), 16u);
  }
  const SimHubReport report = session.simulator.hubReport();
  EXPECT_TRUE(report.protocolErrors.empty());
  // One OUT transfer of 32 bytes in each of the two formats.
  EXPECT_EQ(report.usb.at(kHighSpeed).isoOutTotal, 64u);
  EXPECT_EQ(report.usb.at(kHighSpeed).requests.at(39), 2u);
  EXPECT_EQ(report.usb.at(kHighSpeed).requests.at(84), 2u);
}

TEST(SimUsbDevice, EachKnobMisbehavesAsAsked) {
  using Check = std::function<void(UsbSession&)>;
  // A case sets its knob and then checks the effect in a session of its own, so no knob carries
  // over to the next case.
  struct Case {
    const char* what;
    std::function<void(SimUsbKnobs&)> set;
    Check check;
  };
  const Bytes eight = {1, 2, 3, 4, 5, 6, 7, 8};
  const std::vector<Case> cases = {
      {"delayed", [](SimUsbKnobs& k) { k.answerDelay = 1500ms; },
       [&](UsbSession& s) {
         // The delay is ten times the quiet period, so the wait shows silence before the answer
         // arrives.
         ASSERT_TRUE(s.client.send(bulkOut(kHighSpeed, 7, eight)));
         EXPECT_TRUE(s.client.quietFor(kUsbQuiet));
         expectHeader(s.client.receive(), 22, 7, kHighSpeed);
       }},
      {"duplicated", [](SimUsbKnobs& k) { k.duplicateAnswers = true; },
       [&](UsbSession& s) {
         const Bytes ack = s.exchange(bulkOut(kHighSpeed, 7, eight));
         expectHeader(ack, 22, 7, kHighSpeed);
         EXPECT_EQ(s.client.receive(), ack);
       }},
      {"wrong tag", [](SimUsbKnobs& k) { k.wrongTag = true; },
       [&](UsbSession& s) {
         // The knob shifts the echoed tag by 1000, from 7 to 1007.
         expectHeader(s.exchange(bulkOut(kHighSpeed, 7, eight)), 22, 1007, kHighSpeed);
       }},
      {"another address", [](SimUsbKnobs& k) { k.answerAddress = kSuperSpeed; },
       [&](UsbSession& s) {
         expectHeader(s.exchange(bulkOut(kHighSpeed, 7, eight)), 22, 7, kSuperSpeed);
       }},
      {"truncated", [](SimUsbKnobs& k) { k.truncatedPayload = 10; },
       [&](UsbSession& s) {
         const Bytes ack = s.exchange(control(kHighSpeed, 7, {0x80, 6, 0x0100, 0, 18}));
         expectHeader(ack, 17, 7, kHighSpeed);
         // Cut to 10 payload bytes, 33 + 10 = 43, where the whole answer would have 16 + 18. The
         // header states the cut length, as expectHeader has just checked.
         EXPECT_EQ(ack.size(), 43u);
       }},
      {"stalled until cleared", [](SimUsbKnobs& k) { k.stalledEndpoint = 0x02; },
       [&](UsbSession& s) {
         EXPECT_EQ(signed32(s.exchange(bulkOut(kHighSpeed, 7, eight)), 33), kStall);
         EXPECT_EQ(signed32(s.exchange(bulkOut(kHighSpeed, 8, eight)), 33), kStall);
         // The stall outlasts repeated transfers; clearing the halt ends it, and the next write
         // reports its 8 bytes.
         EXPECT_EQ(signed32(s.exchange(endpointRequest(29, kHighSpeed, 9, 0x02)), 33), 0);
         EXPECT_EQ(signed32(s.exchange(bulkOut(kHighSpeed, 10, eight)), 33), 8);
       }},
      {"answered after unlink", [](SimUsbKnobs& k) { k.answerUnlinked = true; },
       [&](UsbSession& s) {
         // No data was written, so this read is still pending when the unlink arrives. The knob
         // then brings an answer with a count of zero where normally none comes.
         ASSERT_TRUE(s.client.send(bulk(kHighSpeed, 7, 0x81, 3, 64)));
         const Bytes late = s.exchange(unlink(kHighSpeed, 0x81));
         expectHeader(late, 22, 7, kHighSpeed);
         EXPECT_EQ(signed32(late, 33), 0);
       }},
      {"periodic interrupt", [](SimUsbKnobs& k) { k.interruptPeriod = 20ms; },
       [&](UsbSession& s) {
         const Bytes ack = s.exchange(bulk(kHighSpeed, 7, 0x83, 1, 64));
         expectHeader(ack, 22, 7, kHighSpeed);
         ASSERT_EQ(ack.size(), 45u);
         EXPECT_EQ(signed32(ack, 33), 8);
         // The period may have elapsed more than once before this read, so the exact count is not
         // fixed.
         EXPECT_GE(le32(ack, 37), 1u) << "a counter from 1";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimUsbKnobs knobs;
    // The knob has to be set before the session is built, since the options take the knobs from
    // here.
    c.set(knobs);
    UsbSession session(usbHub(knobs));
    ASSERT_TRUE(session.start());
    // An ASSERT that fails inside the check ends the check alone; the lines below still run.
    c.check(session);
    EXPECT_TRUE(session.client.quietFor(kUsbQuiet)) << "nothing more came";
    // The same knob set while bound acts the same, on the other device.
    EXPECT_TRUE(session.simulator.setUsbKnobs(kSuperSpeed, knobs));
    EXPECT_FALSE(session.simulator.setUsbKnobs(kPlain, knobs));
    EXPECT_TRUE(session.simulator.hubReport().protocolErrors.empty());
  }
}

TEST(SimUsbDevice, TransfersForUnboundOrPlainDevicesGoUnanswered) {
  UsbSession session(usbHub());
  ASSERT_TRUE(session.start());
  // This device has neither a bind nor a simulated USB device, and its transfer leaves no entry in
  // the errors below.
  ASSERT_TRUE(session.client.send(bulkOut(kPlain, 1, {1})));
  // Type 38 unbinds the device. The acknowledgement (8) and the new device information (19) are
  // read before the next transfer, which by then is for an unbound device.
  ASSERT_TRUE(session.client.send(message(38, kSuperSpeed, 0)));
  EXPECT_EQ(session.client.receive()[0], 8);
  EXPECT_EQ(session.client.receive()[0], 19);
  ASSERT_TRUE(session.client.send(bulkOut(kSuperSpeed, 2, {1})));
  // A header that a client must not write is noted and still answered, tags echoed.
  Bytes highTag = control(kHighSpeed, 3, {0x80, 8, 0, 0, 1});
  // The high half of the tag comes back unchanged and is not reported; the zero timeout set next
  // is what gets noted.
  setLe32(highTag, 21, 5);
  setLe32(highTag, 1, 0);
  const Bytes ack = session.exchange(highTag);
  EXPECT_EQ(le32(ack, 17), 3u);
  EXPECT_EQ(le32(ack, 21), 5u);
  // A request too short for its fields is dropped.
  ASSERT_TRUE(session.client.send(resized(bulk(kHighSpeed, 4, 0x81, 3, 8), 5)));
  EXPECT_TRUE(session.client.quietFor(kUsbQuiet));
  // The errors stand in the order the messages arrived. The short request carries 5 payload bytes,
  // fewer than the 13 that a bulk request has before its data.
  EXPECT_EQ(session.simulator.hubReport().protocolErrors,
            std::vector<std::string>({"type 21 for device 1002, which the client has not bound",
                                      "type 16 with timeoutMs 0",
                                      "type 21 with length 5 where 13 is expected"}));
}
