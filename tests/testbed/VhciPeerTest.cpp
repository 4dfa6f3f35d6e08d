// The vhci stand-in's usbip peer against a scripted device on the far end of a socketpair
// that this process attached: the wire layout, the kernel's enumeration traffic, a bulk
// loopback, unlinking, the replies that the kernel finds fatal, and the ends of a connection.
#include <gtest/gtest.h>

#include <deque>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "VhciTestSupport.h"
#include "testbed/vhcisim/VhciWire.h"

namespace {

// Declares `why` and the simulator in the caller's scope, so it fits once in a block. GTEST_SKIP
// returns from the test function: inside a loop it ends the whole test, not just that turn.
#define MOUNT_OR_SKIP(simulator)                                   \
  std::string why;                                                 \
  const auto simulator = mountedSimulator(VhciSimOptions{}, why);  \
  if (!simulator) GTEST_SKIP() << why

constexpr std::int32_t kConnectionReset = -104;

// Its 18 bytes and the 32 of kConfiguration are also the lengths that the enumeration test expects
// to be asked for, so a change of size here has to be carried into kernelOrder.
const UsbipBytes kDeviceDescriptor = {0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 0x34,
                                      0x12, 0x78, 0x56, 0x00, 0x01, 0x01, 0x02, 0x03, 0x01};
// One interface with a bulk IN endpoint 0x81 and a bulk OUT endpoint 0x02.
const UsbipBytes kConfiguration = {0x09, 0x02, 0x20, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32, 0x09, 0x04,
                                   0x00, 0x00, 0x02, 0xff, 0x00, 0x00, 0x00, 0x07, 0x05, 0x81, 0x02,
                                   0x00, 0x02, 0x00, 0x07, 0x05, 0x02, 0x02, 0x00, 0x02, 0x00};

// Two head bytes, the total length and the type 3, then each character as two bytes with a zero
// high byte, so the text must be ASCII. "Acme" gives a length of 2 + 2 * 4 = 10; the length byte
// holds up to 126 characters.
UsbipBytes stringDescriptor(const std::string& text) {
  UsbipBytes bytes{static_cast<std::uint8_t>(2 + 2 * text.size()), 0x03};
  for (const char c : text) {
    bytes.push_back(static_cast<std::uint8_t>(c));
    bytes.push_back(0);
  }
  return bytes;
}

// A device may answer with less than was asked: 64 asked of the 18-byte device descriptor gives
// 18, while 9 asked of the 32-byte configuration gives just its first 9.
UsbipBytes firstBytes(const UsbipBytes& bytes, std::size_t count) {
  return UsbipBytes(bytes.begin(),
                    bytes.begin() + static_cast<std::ptrdiff_t>(std::min(count, bytes.size())));
}

// A loopback device: endpoint 0 as a USB device answers it, bulk OUT 0x02 into a FIFO that
// bulk IN 0x81 reads back. An IN request that finds the FIFO empty waits (no answer), and an
// unlink of it is answered with -ECONNRESET, or with 0 when answerUnlinkWithZero is set.
ScriptedUsbipDevice::Answer loopbackDevice(bool answerInAtOnce = false) {
  // The FIFO is held by a shared pointer because it must outlive this function, and so that copies
  // of the returned callable go on with the same bytes.
  auto fifo = std::make_shared<std::deque<std::uint8_t>>();
  return [fifo, answerInAtOnce](const UsbipCommand& command) -> UsbipBytes {
    if (command.command == vhciwire::kCmdUnlink) {
      // The reply carries the unlink's own sequence number, not that of the request it cancels.
      // With answerInAtOnce the IN request has had its answer by then, so nothing is left to
      // cancel and the status is 0.
      return retUnlink(command.seqnum, answerInAtOnce ? 0 : kConnectionReset);
    }
    const auto length = static_cast<std::size_t>(command.length);
    // Request 6 is USB's GET_DESCRIPTOR, with the type in the high byte of the value and the index
    // in the low byte: 0x0302 is type 3, index 2, which picks "Loopback" below.
    if (command.ep == 0 && command.request() == 6) {
      const unsigned type = command.value() >> 8;
      const unsigned index = command.value() & 0xff;
      UsbipBytes descriptor;
      if (type == 1) descriptor = kDeviceDescriptor;
      if (type == 2) descriptor = kConfiguration;
      if (type == 3) {
        const UsbipBytes strings[] = {{0x04, 0x03, 0x09, 0x04},
                                      stringDescriptor("Acme"),
                                      stringDescriptor("Loopback"),
                                      stringDescriptor("0001")};
        if (index < std::size(strings)) descriptor = strings[index];
      }
      // An unknown descriptor gets -32, Linux's -EPIPE, which is how a stalled endpoint is
      // reported.
      if (descriptor.empty()) return retSubmit(command.seqnum, -32);
      return retSubmit(command.seqnum, 0, firstBytes(descriptor, length));
    }
    // Any other control request succeeds without data; the enumeration's last one, which selects
    // the configuration, ends here.
    if (command.ep == 0) return retSubmit(command.seqnum, 0);
    if (command.direction == vhciwire::kDirectionOut) {
      fifo->insert(fifo->end(), command.outData.begin(), command.outData.end());
      // An OUT reply carries no data back, only the count of bytes taken.
      return retSubmit(command.seqnum, 0, {}, command.length);
    }
    if (fifo->empty() && !answerInAtOnce) return {};
    UsbipBytes data;
    // Takes no more than was asked for and leaves the rest to the next request: with 10 bytes
    // waiting and a length of 8, one reply carries 8 and the next 2.
    while (!fifo->empty() && data.size() < length) {
      data.push_back(fifo->front());
      fifo->pop_front();
    }
    return retSubmit(command.seqnum, 0, data, -1, vhciwire::kDirectionIn);
  };
}

// An attached port with a scripted device on the far end; nothing when the attach failed.
std::unique_ptr<ScriptedUsbipDevice> attachDevice(VhciSimulator& simulator, unsigned port,
                                                  std::uint32_t devid, unsigned speed,
                                                  ScriptedUsbipDevice::Answer answer) {
  // The host end belongs to this function and goes when it returns, so a successful attach must
  // leave the simulator with a hold of its own on the socket.
  SocketPair pair = makeSocketPair();
  if (attachLine(simulator, port, pair.host.get(), devid, speed) != 0) return nullptr;
  return std::make_unique<ScriptedUsbipDevice>(std::move(pair.device), std::move(answer));
}

TEST(VhciPeerTest, WireLayoutMatchesTheHeaderTable) {
  vhciwire::Submit submit;
  // The fields hold mostly different values, so that swapped fields or a wrong byte order show.
  // 0x01020304 must come out as 01 02 03 04, high byte first, and the start frame of -1 as four
  // 0xff bytes.
  submit.seqnum = 0x01020304;
  submit.devid = 0x00010002;
  submit.direction = vhciwire::kDirectionIn;
  submit.ep = 1;
  submit.transferFlags = 0x200;
  submit.transferBufferLength = 512;
  submit.startFrame = -1;
  submit.numberOfPackets = 3;
  submit.interval = 8;
  submit.setup = {0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x12, 0x00};
  const vhciwire::Header expected = {
      0x00, 0x00, 0x00, 0x01, 0x01, 0x02, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02,
      0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x02, 0x00,
      0x00, 0x00, 0x02, 0x00, 0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x03,
      0x00, 0x00, 0x00, 0x08, 0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x12, 0x00};
  EXPECT_EQ(vhciwire::encodeSubmit(submit), expected);

  // The command word 2 comes first, then the five arguments in their order: 7 is the unlink's own
  // sequence number, 9 the device, two zeros, and 5 the number of the request to cancel.
  const vhciwire::Header unlink = {
      0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x09,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05};
  EXPECT_EQ(vhciwire::encodeUnlink(7, 9, 0, 0, 5), unlink);

  // The status must be read as signed, since 0xffffffe0 stands for -32. The array's last eight
  // bytes are not given and so are zero.
  const std::uint8_t reply[48] = {0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x07, 0, 0, 0, 0,
                                  0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xe0,
                                  0x00, 0x00, 0x00, 0x12, 0x00, 0x00, 0x00, 0x05,
                                  0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01};
  const auto decoded = vhciwire::decodeReply(reply);
  EXPECT_EQ(decoded.command, vhciwire::kRetSubmit);
  EXPECT_EQ(decoded.seqnum, 7u);
  EXPECT_EQ(decoded.status, -32);
  EXPECT_EQ(decoded.actualLength, 0x12);
  EXPECT_EQ(decoded.startFrame, 5);
  EXPECT_EQ(decoded.numberOfPackets, 2);
  EXPECT_EQ(decoded.errorCount, 1);
}

struct ExpectedRequest {
  std::uint8_t requestType;
  std::uint8_t request;
  std::uint16_t value;
  std::uint16_t length;
};

TEST(VhciPeerTest, EnumerateSendsTheKernelsFirstRequests) {
  // The lengths show the order's logic: the device descriptor is asked for with 64 bytes and then
  // its exact 18, the configuration with 9 and then its full 32. The language list and three
  // strings follow, and request 9 selects configuration 1.
  const std::vector<ExpectedRequest> kernelOrder = {
      {0x80, 6, 0x0100, 64},  {0x80, 6, 0x0100, 18},  {0x80, 6, 0x0200, 9},
      {0x80, 6, 0x0200, 32},  {0x80, 6, 0x0300, 255}, {0x80, 6, 0x0301, 255},
      {0x80, 6, 0x0302, 255}, {0x80, 6, 0x0303, 255}, {0x00, 9, 0x0001, 0}};
  for (const bool raw : {false, true}) {
    SCOPED_TRACE(raw ? "raw" : "plain");
    MOUNT_OR_SKIP(simulator);
    const auto device = attachDevice(*simulator, 2, 0x10002, 3, loopbackDevice());
    ASSERT_NE(device, nullptr);
    const auto report = simulator->enumerate(2, raw, kPatience);
    ASSERT_TRUE(report.completed) << report.error;
    EXPECT_EQ(report.deviceDescriptor, kDeviceDescriptor);
    EXPECT_EQ(report.configuration, kConfiguration);
    EXPECT_EQ(report.languages, std::vector<std::uint16_t>{0x0409});
    EXPECT_EQ(report.manufacturer, "Acme");
    EXPECT_EQ(report.product, "Loopback");
    EXPECT_EQ(report.serial, "0001");
    EXPECT_EQ(report.configurationValue, 1);

    std::vector<ExpectedRequest> expected = kernelOrder;
    // A raw enumeration first sends request 5, USB's SET_ADDRESS, which makes ten requests instead
    // of nine.
    if (raw) expected.insert(expected.begin(), ExpectedRequest{0x00, 5, 2, 0});
    EXPECT_EQ(report.steps.size(), expected.size());
    const auto commands = device->commands();
    // Stops the test on a different count, because the loop below uses one index for both lists.
    ASSERT_EQ(commands.size(), expected.size());
    for (std::size_t i = 0; i < commands.size(); ++i) {
      SCOPED_TRACE("request " + std::to_string(i));
      EXPECT_EQ(commands[i].command, vhciwire::kCmdSubmit);
      // Each turn mounts a new simulator, so the numbers start at 1 again.
      EXPECT_EQ(commands[i].seqnum, i + 1);
      EXPECT_EQ(commands[i].devid, 0x10002u);
      EXPECT_EQ(commands[i].ep, 0u);
      EXPECT_EQ(commands[i].packets, 0);
      EXPECT_EQ(commands[i].setup[0], expected[i].requestType);
      EXPECT_EQ(commands[i].request(), expected[i].request);
      EXPECT_EQ(commands[i].value(), expected[i].value);
      EXPECT_EQ(commands[i].setupLength(), expected[i].length);
      // The top bit of the request type gives the direction: 0x80 reads from the device and must
      // go out as 1, 0x00 as 0.
      EXPECT_EQ(commands[i].direction, (expected[i].requestType & 0x80) != 0 ? 1u : 0u);
      EXPECT_EQ(commands[i].length, expected[i].length);
      // Only 0x0301 to 0x0303 name a string in a language and so carry 0x0409 in the index. 0x0300
      // asks for the language list itself, before any language is known.
      const bool namedString = expected[i].value > 0x0300 && expected[i].value < 0x0400;
      EXPECT_EQ(commands[i].index(), namedString ? 0x0409 : 0);
    }
  }
}

TEST(VhciPeerTest, EachRootHubCountsItsOwnSequenceNumbers) {
  MOUNT_OR_SKIP(simulator);
  // Ports 0 and 1 belong to the high-speed hub and port 8 to the super-speed one, so the two hubs'
  // counters can be told apart.
  const auto first = attachDevice(*simulator, 0, 1, 3, loopbackDevice());
  const auto super = attachDevice(*simulator, 8, 2, 5, loopbackDevice());
  ASSERT_NE(first, nullptr);
  ASSERT_NE(super, nullptr);
  ASSERT_TRUE(simulator->enumerate(0, false, kPatience).completed);
  ASSERT_TRUE(simulator->enumerate(8, false, kPatience).completed);
  // Still 1, although the enumeration of port 0 has already used numbers on the other hub.
  EXPECT_EQ(super->commands().front().seqnum, 1u);
  EXPECT_EQ(super->commands().front().devid, 2u);
  // A second device on the high-speed hub goes on with that hub's numbers.
  const auto second = attachDevice(*simulator, 1, 3, 2, loopbackDevice());
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(simulator->enumerate(1, false, kPatience).completed);
  // A plain enumeration sends nine requests, so the first device ends at 9 and the second starts
  // at 10.
  EXPECT_EQ(second->commands().front().seqnum, first->commands().back().seqnum + 1);
}

TEST(VhciPeerTest, BulkLoopbackReadsBackWhatItWrote) {
  // Neither total is a multiple of its chunk: 10000 leaves 1808 after two chunks of 4096, and 3000
  // leaves 440 after five of 512. The second case is paced, and 3000 bytes at 200000 a second take
  // 15 ms.
  const struct {
    std::size_t bytes;
    std::size_t chunk;
    std::size_t rate;
  } cases[] = {{10000, 4096, 0}, {3000, 512, 200000}};
  for (const auto& burst : cases) {
    SCOPED_TRACE(std::to_string(burst.bytes) + " bytes");
    MOUNT_OR_SKIP(simulator);
    const auto device = attachDevice(*simulator, 4, 0x10005, 3, loopbackDevice());
    ASSERT_NE(device, nullptr);
    VhciBulkOptions options;
    options.bytes = burst.bytes;
    options.chunk = burst.chunk;
    options.bytesPerSecond = burst.rate;
    const auto report = simulator->bulkLoopback(4, options, kPatience);
    ASSERT_TRUE(report.completed) << report.error;
    // The options name no endpoints; these two are the ones that kConfiguration describes.
    EXPECT_EQ(report.outEndpoint, 0x02);
    EXPECT_EQ(report.inEndpoint, 0x81);
    EXPECT_EQ(report.bytesOut, burst.bytes);
    EXPECT_EQ(report.bytesIn, burst.bytes);
    EXPECT_EQ(report.errors, 0u);
  }
}

TEST(VhciPeerTest, UnlinkReportsWhatTheDeviceAnswered) {
  // The first device leaves the IN request waiting, so the unlink really cancels it. The second
  // answers it at once with no data, so the unlink comes too late and gets 0.
  const struct {
    const char* title;
    bool answerInAtOnce;
    std::int32_t unlinkStatus;
    bool submitAnswered;
  } cases[] = {{"cancelled", false, kConnectionReset, false},
               {"already answered", true, 0, true}};
  for (const auto& probe : cases) {
    SCOPED_TRACE(probe.title);
    MOUNT_OR_SKIP(simulator);
    const auto device = attachDevice(*simulator, 3, 9, 3, loopbackDevice(probe.answerInAtOnce));
    ASSERT_NE(device, nullptr);
    const auto report = simulator->unlink(3, kPatience);
    ASSERT_TRUE(report.completed) << report.error;
    // The unlink takes a sequence number of its own, the next one after the request's.
    EXPECT_EQ(report.unlinkSeqnum, report.submitSeqnum + 1);
    EXPECT_EQ(report.unlinkStatus, probe.unlinkStatus);
    EXPECT_EQ(report.submitAnswered, probe.submitAnswered);
    EXPECT_EQ(report.submitBeforeUnlink, probe.submitAnswered);
    // A cancelled request gets no reply of its own and ends with the status that the unlink
    // brought back.
    EXPECT_EQ(report.submitStatus, probe.submitAnswered ? 0 : kConnectionReset);
    const auto commands = device->commands();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back().command, vhciwire::kCmdUnlink);
    EXPECT_EQ(commands.back().unlinkSeqnum, report.submitSeqnum);
  }
}

VhciRequest inRequest(std::int32_t length, std::vector<vhciwire::IsoPacket> iso = {}) {
  VhciRequest request;
  request.direction = vhciwire::kDirectionIn;
  request.ep = 1;
  request.inLength = length;
  request.isoPackets = std::move(iso);
  return request;
}

TEST(VhciPeerTest, RepliesTheKernelCannotTakeDetachThePort) {
  VhciRequest out;
  out.direction = vhciwire::kDirectionOut;
  out.ep = 2;
  out.outData = UsbipBytes(8, 0x55);
  const std::vector<vhciwire::IsoPacket> twoPackets = {{0, 8, 0, 0}, {8, 8, 0, 0}};
  // Each answer breaks one rule: a number 100 above the one sent, 16 bytes for 8 asked, IN data
  // for an OUT request, an ISO packet for a request without any, and ISO lengths that disagree
  // with the data. `expected` is the part of the port's fatalError that must name the rule.
  const struct {
    const char* title;
    VhciRequest request;
    ScriptedUsbipDevice::Answer answer;
    std::string expected;
  } cases[] = {
      {"unknown sequence number", inRequest(8),
       [](const UsbipCommand& c) { return retSubmit(c.seqnum + 100, 0, UsbipBytes(8)); },
       "unknown sequence number"},
      {"more than asked for", inRequest(8),
       [](const UsbipCommand& c) { return retSubmit(c.seqnum, 0, UsbipBytes(16)); }, "above"},
      {"IN data on OUT", out,
       [](const UsbipCommand& c) { return retSubmit(c.seqnum, 0, {}, 8, 1); }, "IN data"},
      {"ISO count", inRequest(8),
       [](const UsbipCommand& c) { return retSubmit(c.seqnum, 0, UsbipBytes(8), -1, 1, {}, 1); },
       "ISO packets"},
      {"ISO lengths", inRequest(16, twoPackets),
       [](const UsbipCommand& c) {
         // The two packets claim 8 and 4 bytes, 12 together, while the reply carries 16.
         return retSubmit(c.seqnum, 0, UsbipBytes(16), -1, 1, {{0, 8, 8, 0}, {8, 8, 4, 0}});
       },
       "add up"},
  };
  for (const auto& bad : cases) {
    SCOPED_TRACE(bad.title);
    MOUNT_OR_SKIP(simulator);
    const auto device = attachDevice(*simulator, 6, 0x10007, 2, bad.answer);
    ASSERT_NE(device, nullptr);
    std::string error;
    const auto completion = simulator->transfer(6, bad.request, kPatience, error);
    ASSERT_TRUE(completion) << error;
    // The replies all say status 0, yet the request must end as it does when the device is gone.
    EXPECT_EQ(completion->status, kStatusNoDevice);
    // Waits for the port to become free before its fatalError is read, and that text must still be
    // there afterwards.
    ASSERT_TRUE(simulator->waitForPort(6, false, kPatience));
    EXPECT_NE(simulator->ports().at(6).fatalError.find(bad.expected), std::string::npos)
        << simulator->ports().at(6).fatalError;
    EXPECT_TRUE(device->waitForEnd(kPatience));
  }
}

TEST(VhciPeerTest, DetachCompletesOutstandingRequestsWithNoDevice) {
  MOUNT_OR_SKIP(simulator);
  const auto device = attachDevice(*simulator, 5, 1, 3, loopbackDevice());
  ASSERT_NE(device, nullptr);
  // transfer waits for its completion, so it needs a thread of its own. Should an assertion below
  // leave the test early, the future's destructor waits for that thread before the simulator it
  // uses is destroyed, since `pending` was declared last.
  auto pending = std::async(std::launch::async, [&] {
    std::string error;
    return simulator->transfer(5, inRequest(64), kPatience, error);
  });
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  // The detach must find the request outstanding, so it waits until the device has seen it. The
  // FIFO is empty, so the device will not answer it.
  while (device->commands().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(device->commands().size(), 1u);
  EXPECT_EQ(writeFile(simulator->controllerDirectory() + "/detach", "5\n"), 0);
  const auto completion = pending.get();
  ASSERT_TRUE(completion);
  EXPECT_EQ(completion->status, kStatusNoDevice);
  EXPECT_TRUE(device->waitForEnd(kPatience));
}

TEST(VhciPeerTest, EndOfTheDevicesStreamFreesThePort) {
  MOUNT_OR_SKIP(simulator);
  const auto device = attachDevice(*simulator, 10, 4, 5, loopbackDevice());
  ASSERT_NE(device, nullptr);
  device->close();
  ASSERT_TRUE(simulator->waitForPort(10, false, kPatience));
  // An ordinary end of the stream is told apart from a bad reply: streamEnded is set and
  // fatalError stays empty.
  EXPECT_TRUE(simulator->ports().at(10).streamEnded);
  EXPECT_EQ(simulator->ports().at(10).fatalError, "");
}

}  // namespace
