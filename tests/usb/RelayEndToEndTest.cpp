// The whole device bridge: the controller stand-in plays the kernel, the Linux driver attaches
// the devices that simulated hubs bind over real hub links, and every USB request travels
// stand-in -> driver -> hub link -> simulated device and back.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BindAcks.h"
#include "KernelSide.h"
#include "RelayRig.h"
#include "core/EventBus.h"
#include "testbed/hubsim/HubSimulator.h"
#include "testbed/hubsim/SimUsbDescriptors.h"
#include "testbed/vhcisim/VhciSimulator.h"
#include "testbed/vhcisim/VhciWire.h"
#include "tests/support/EventLoop.h"
#include "usb/LinuxClientDriver.h"

namespace {

using namespace std::chrono_literals;
// Waits end as soon as their condition holds, so these generous bounds cost time only on failure.
// Tests that expect no answer pass short bounds of their own.
constexpr auto kRelayBound = 20s;
constexpr double kRelaySeconds = 30;

// The result depends on the two arguments alone, so a test can call this again and compare what
// the kernel side read with what the hub was given.
SimDeviceInfo deviceInfo(std::uint32_t address, std::int8_t speed) {
  SimDeviceInfo info;
  info.address = address;
  info.speed = speed;
  info.idVendor = 0x1d6b;
  info.idProduct = 0x0104;
  info.vendor = "Remoxa Test";
  info.product = speed >= 3 ? "Fast Loopback" : "Loopback";
  info.deviceSerial = "LB" + std::to_string(address);
  return info;
}

// A hub of this version with simulated USB devices at these addresses and speeds.
HubSimulator::Options hubWith(const std::string& serial,
                              const std::vector<std::pair<std::uint32_t, std::int8_t>>& devices,
                              std::uint8_t minor = 0, SimUsbKnobs knobs = {}) {
  HubSimulator::Options options;
  options.hub.loginAck.serverSerial = serial;
  // Minor 0 stands for version 4.0 and any other minor for 3.x, so 8 makes a 3.8 hub. The version
  // decides which isochronous messages the link uses.
  options.hub.loginAck.serverMajor = minor == 0 ? 4 : 3;
  options.hub.loginAck.serverMinor = minor;
  for (const auto& [address, speed] : devices) {
    SimHubOptions::Device device;
    device.info = deviceInfo(address, speed);
    device.usb = knobs;
    options.hub.devices.push_back(device);
  }
  return options;
}

// Bit 0x80 of the request type means device to host, and only then is data expected back; the
// setup packet carries the length either way. For example, 0x80, 0, 0, 0, 2 is a GET_STATUS that
// expects two bytes.
VhciRequest control(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                    std::uint16_t index, std::uint16_t length) {
  VhciRequest built;
  built.direction = (requestType & 0x80) ? vhciwire::kDirectionIn : vhciwire::kDirectionOut;
  built.inLength = built.direction == vhciwire::kDirectionIn ? length : 0;
  built.setup = vhciwire::setupPacket(requestType, request, value, index, length);
  return built;
}

// Also used for interrupt and isochronous endpoints, since the request names just the endpoint
// number: 1 here means 0x81. The direction is left at VhciRequest's default.
VhciRequest bulkIn(std::uint32_t ep, std::int32_t length) {
  VhciRequest built;
  built.ep = ep;
  built.inLength = length;
  return built;
}

// Each test builds its hubs as locals, connects them through the rig, attaches devices with use
// and then acts as the kernel through the simulator. The simulator and driver pointers are
// borrowed from the rig.
class Relay : public testing::Test {
 protected:
  void SetUp() override {
    // Checked before the rig is built, so that nothing is started outside the private mount
    // namespace.
    if (!std::getenv("RMXU_PRIVATE_SYSFS")) GTEST_SKIP() << "needs in_private_sysfs.sh";
    deliverQueuedEvents();
    rig = std::make_unique<RelayRig>();
    ASSERT_TRUE(rig->ready()) << rig->why();
    simulator = &rig->controller();
    driver = &rig->linuxDriver();
  }
  // The hubs are locals of the test body and are gone by now, so the rig outlives them. Both
  // borrowed pointers are invalid after this.
  void TearDown() override { rig.reset(); }

  // The caller states the connection number it expects, since use and release need it later: 1 for
  // the first hub of a test, 2 for the second.
  void connect(const HubSimulator& hub, std::uint16_t expectedId) {
    ASSERT_TRUE(rig->connect(hub, expectedId)) << "connection " << expectedId;
  }
  bool reached(std::uint16_t id, std::int32_t state) { return rig->reached(id, state); }
  std::vector<unsigned> usedPorts() const { return rig->usedPorts(); }
  // A device that was not attached gives 0, which is also a valid port number. The failure is
  // already recorded by then, so the value must not be read as a sign of success.
  unsigned use(std::uint32_t address, std::uint16_t connectionId) {
    const auto port = rig->use(address, connectionId);
    EXPECT_TRUE(port) << "device " << address << " was not attached";
    return port.value_or(0);
  }
  void release(std::uint32_t address, std::uint16_t connectionId, unsigned port) {
    EXPECT_TRUE(rig->release(address, connectionId, port)) << "device " << address;
  }
  // An empty result means that no completion came within the bound. A request that failed still
  // has a completion, with a negative status. The error text is dropped here; a test that wants it
  // calls the simulator itself.
  std::optional<VhciCompletion> transfer(unsigned port, const VhciRequest& request,
                                         std::chrono::milliseconds bound = kRelayBound) {
    std::string error;
    return simulator->transfer(port, request, bound, error);
  }
  // The device's stream still works: a GET_STATUS through the hub completes, and the
  // controller saw nothing it would give the port up for.
  void expectStreamWorks(unsigned port) {
    const auto status = transfer(port, control(0x80, 0, 0, 0, 2));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status, 0);
    EXPECT_TRUE(simulator->ports()[port].fatalError.empty()) << simulator->ports()[port].fatalError;
  }
  // A request the device keeps waiting, then unlinked: only the unlink is answered (-104),
  // and the hub is told to cancel.
  void expectUnlinkCancels(HubSimulator& hub, unsigned port) {
    // The two seconds limit the wait for the unlink's answer. The -104 below is -ECONNRESET, the
    // USB/IP status for a request that was cancelled before it completed.
    const VhciUnlinkReport report = simulator->unlink(port, 2s);
    EXPECT_EQ(report.unlinkStatus, -104) << report.error;
    EXPECT_FALSE(report.submitAnswered);
    ASSERT_TRUE(hub.expectMessage(MSG_UNLINK_REQUEST, kRelayBound));
  }
  // Travels to the hub as an ordinary control request, and the driver's endpoint types change with
  // it. The checks are fatal only to this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
  // stop the test too.
  void setConfiguration(unsigned port, std::uint16_t value) {
    const auto configured = transfer(port, control(0x00, 9, value, 0, 0));
    ASSERT_TRUE(configured);
    ASSERT_EQ(configured->status, 0);
  }
  // How many of the hub's received messages satisfy `matches`.
  static std::size_t count(const HubSimulator& hub,
                           const std::function<bool(const SimMessage&)>& matches) {
    // Counts over everything the hub has received so far, so an exact expectation also proves that
    // no earlier step sent such a message.
    std::size_t found = 0;
    for (const SimMessage& message : hub.received()) found += matches(message) ? 1 : 0;
    return found;
  }

  std::unique_ptr<RelayRig> rig;
  VhciSimulator* simulator = nullptr;
  LinuxClientDriver* driver = nullptr;
};

}  // namespace

TEST_F(Relay, TheKernelEnumeratesTheSimulatedDevice) {
  HubSimulator hub(hubWith("SIM-R1", {{1, 2}}));
  connect(hub, 1);
  const unsigned port = use(1, 1);
  const VhciEnumerationReport report = simulator->enumerate(port, false, kRelayBound);
  ASSERT_TRUE(report.completed) << report.error;
  // The same address and speed as given to hubWith, so the expected descriptors are built from
  // equal data and can be compared byte for byte.
  const SimDeviceInfo info = deviceInfo(1, 2);
  EXPECT_EQ(report.deviceDescriptor, simusbdesc::device(info));
  EXPECT_EQ(report.configuration, simusbdesc::configuration(info, 1));
  EXPECT_EQ(report.manufacturer, "Remoxa Test");
  EXPECT_EQ(report.product, "Loopback");
  EXPECT_EQ(report.serial, "LB1");
  EXPECT_EQ(report.configurationValue, 1);
}

TEST_F(Relay, BulkDataComesBackByteForByte) {
  HubSimulator hub(hubWith("SIM-R2", {{1, 2}}));
  connect(hub, 1);
  const unsigned port = use(1, 1);
  VhciBulkOptions options;
  // 65536 bytes in chunks of 16384 make four transfers in each direction, so the data is split and
  // has to come back in order.
  options.bytes = 65536;
  options.chunk = 16384;
  const VhciBulkReport report = simulator->bulkLoopback(port, options, kRelayBound);
  ASSERT_TRUE(report.completed) << report.error;
  EXPECT_EQ(report.bytesOut, 65536u);
  EXPECT_EQ(report.bytesIn, 65536u);
  EXPECT_EQ(report.errors, 0u);
}

TEST_F(Relay, AnUnlinkedRequestGetsOnlyItsUnlinkReply) {
  HubSimulator hub(hubWith("SIM-R3", {{1, 2}}));
  connect(hub, 1);
  const unsigned port = use(1, 1);
  ASSERT_NO_FATAL_FAILURE(expectUnlinkCancels(hub, port));
  // The stream goes on: a later request still gets its own answer.
  expectStreamWorks(port);
}

TEST_F(Relay, AnUnlinkedInterruptRequestGetsNoLaterReply) {
  HubSimulator hub(hubWith("SIM-R3I", {{1, 2}}));
  connect(hub, 1);
  const unsigned port = use(1, 1);
  // In configuration 2 endpoint 0x81 is interrupt IN: its request waits for a report.
  ASSERT_NO_FATAL_FAILURE(setConfiguration(port, 2));
  // The cancel must reach the hub before the report is triggered; otherwise the report would be
  // the rightful answer to the first request.
  ASSERT_NO_FATAL_FAILURE(expectUnlinkCancels(hub, port));
  // A report now finds no request waiting: nothing reaches the kernel for the cancelled one,
  // and the next request gets the report.
  ASSERT_TRUE(hub.triggerInterrupt(1, {9, 9, 9, 9}));
  // Asks for 8 bytes and gets the report's 4. If the hub still held the cancelled request, the
  // report would be spent on it and this one would time out.
  const auto next = transfer(port, bulkIn(1, 8));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->data, (std::vector<std::uint8_t>{9, 9, 9, 9}));
  expectStreamWorks(port);
}

TEST_F(Relay, ClearHaltTravelsAndSetAddressStaysHere) {
  HubSimulator hub(hubWith("SIM-R4", {{1, 2}}));
  connect(hub, 1);
  const unsigned port = use(1, 1);
  // CLEAR_FEATURE with feature 0, the endpoint halt, on endpoint 0x81. It has a message type of
  // its own and so does not count as a control request below.
  const auto halt = transfer(port, control(0x02, 1, 0, 0x81, 0));
  ASSERT_TRUE(halt);
  EXPECT_EQ(halt->status, 0);
  EXPECT_EQ(count(hub, [](const SimMessage& m) { return m.type() == MSG_CLEAR_HALT_REQUEST; }), 1u);
  // SET_ADDRESS to 9: the driver answers it with success itself, and the hub sees no control
  // request for it.
  const auto address = transfer(port, control(0x00, 5, 9, 0, 0));
  ASSERT_TRUE(address);
  EXPECT_EQ(address->status, 0);
  // CLEAR_FEATURE of another feature is an ordinary control request.
  ASSERT_TRUE(transfer(port, control(0x02, 1, 1, 0x81, 0)));
  const std::size_t controls =
      count(hub, [](const SimMessage& m) { return m.type() == MSG_CTRL_REQUEST; });
  // The one control request is the CLEAR_FEATURE of feature 1. A second would mean that the halt
  // or the SET_ADDRESS had been sent on as well.
  EXPECT_EQ(controls, 1u);
}

TEST_F(Relay, AfterSetConfigurationTwoEndpoint81IsInterrupt) {
  HubSimulator hub(hubWith("SIM-R5", {{1, 2}}));
  connect(hub, 1);
  const unsigned port = use(1, 1);
  ASSERT_NO_FATAL_FAILURE(setConfiguration(port, 2));
  std::string error;
  std::atomic<bool> done{false};
  std::optional<VhciCompletion> report;
  // The transfer blocks until the report comes, so it needs its own thread while the test waits
  // for the hub and then triggers the report.
  std::thread waiting([&] {
    report = simulator->transfer(port, bulkIn(1, 8), kRelayBound, error);
    done = true;
  });
  // Only once the hub holds the request is the report triggered, so the report answers a waiting
  // request and not a later one.
  ASSERT_TRUE(hub.expectMessage(MSG_BULK_INT_REQUEST, kRelayBound));
  const std::vector<std::uint8_t> bytes{1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(hub.triggerInterrupt(1, bytes));
  waiting.join();
  // The join above makes it sound to read what the thread wrote, both the result and the error
  // text.
  ASSERT_TRUE(report) << error;
  EXPECT_EQ(report->data, bytes);
  const auto requests = hub.received();
  for (const SimMessage& message : requests) {
    // The pipe type of the bulk and interrupt request: 1 interrupt.
    if (message.type() == MSG_BULK_INT_REQUEST) {
      EXPECT_EQ(message.bytes.at(38), 1);
    }
  }
}

TEST_F(Relay, RequestsThatCannotReachTheirHubFailAtOnce) {
  HubSimulator hub(hubWith("SIM-R6", {{1, 2}}));
  connect(hub, 1);
  const unsigned port = use(1, 1);
  // The device has no endpoint 7, so the driver can choose no pipe type and answers -ENODEV
  // itself.
  const auto unknown = transfer(port, bulkIn(7, 8));
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, -19);
  // A device whose acknowledgement names a connection that does not exist.
  driver->driverTxPut(bindacks::toMessage(simhub::deviceBindAck(0, deviceInfo(9, 2))), 77);
  ASSERT_TRUE(deliverEventsUntil([&] { return usedPorts().size() == 2; }, kRelaySeconds));
  // The first device already holds its port, and both are high-speed, so the second entry is taken
  // for the new device.
  const unsigned orphan = usedPorts()[1];
  // A device descriptor request, valid for any device: it fails only because connection 77 does
  // not exist. The point is a prompt -19 instead of a wait up to the bound.
  const auto gone = transfer(orphan, control(0x80, 6, 0x0100, 0, 18));
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->status, -19);
}

TEST_F(Relay, ShortIsochronousPacketsArriveByteExactInBothFormats) {
  for (std::uint8_t minor : {std::uint8_t{8}, std::uint8_t{0}}) {  // 3.8: 39/40; 4.0: 84/83
    SimUsbKnobs knobs;
    // Every second packet is cut to half: lengths 192, 96, 192, 96, together 576 of the 768 bytes
    // asked for.
    knobs.isoShortEvery = 2;
    const std::string serial = "SIM-ISO-" + std::to_string(minor);
    HubSimulator hub(hubWith(serial, {{1, 2}}, minor, knobs));
    // The rig lives through both rounds, so the second hub gets the next connection number.
    const auto id = static_cast<std::uint16_t>(minor == 8 ? 1 : 2);
    connect(hub, id);
    const unsigned port = use(1, id);
    VhciRequest iso = bulkIn(5, 4 * 192);
    // The request lays its packets out at full size, at offsets 0, 192, 384 and 576.
    for (std::uint32_t i = 0; i < 4; ++i) iso.isoPackets.push_back({i * 192, 192, 0, 0});
    const auto completion = transfer(port, iso);
    ASSERT_TRUE(completion) << serial;
    EXPECT_EQ(completion->status, 0) << serial;
    ASSERT_EQ(completion->isoPackets.size(), 4u) << serial;
    std::vector<std::uint32_t> actual;
    for (const auto& packet : completion->isoPackets) actual.push_back(packet.actualLength);
    EXPECT_EQ(actual, (std::vector<std::uint32_t>{192, 96, 192, 96})) << serial;
    // The reply is packed: the bytes that a short packet lacks leave no gap in the data.
    ASSERT_EQ(completion->data.size(), 576u) << serial;
    // Each packet's bytes are one value, one more than the packet's before it.
    std::size_t at = 0;
    // The position advances by actual lengths, so the packets start at 0, 192, 288 and 480 and not
    // at the offsets of the request. The cast lets the expected value wrap from 255 to 0.
    for (std::size_t i = 0; i < 4; ++i) {
      const std::uint8_t first = completion->data[at];
      EXPECT_EQ(first, static_cast<std::uint8_t>(completion->data[0] + i)) << serial << i;
      for (std::size_t b = 0; b < actual[i]; ++b) ASSERT_EQ(completion->data[at + b], first);
      at += actual[i];
    }
    // The 3.8 hub must get the older request and the 4.0 hub the newer one, and each exactly once
    // for the single transfer.
    EXPECT_EQ(count(hub, [&](const SimMessage& m) {
                return m.type() == (minor == 8 ? MSG_ISO_REQUEST : MSG_ISO_REQUEST_V2);
              }),
              1u)
        << serial;
    // Released while its hub is still connected; the hub itself goes at the end of the round.
    release(1, id, port);
  }
}

TEST_F(Relay, AHighAndASuperSpeedDeviceStreamAtOnce) {
  HubSimulator hub(hubWith("SIM-R7", {{1, 2}, {2, 3}}));
  connect(hub, 1);
  const unsigned high = use(1, 1);
  const unsigned super = use(2, 1);
  ASSERT_GE(super, 8u);  // a super-speed port, whose sequence numbers start at 1 too
  VhciBulkOptions options;
  // 256 KiB in chunks of 16384 is 16 transfers each way per device. Both devices share one hub
  // link, so answers have to be told apart by device as well as by sequence number.
  options.bytes = 256 * 1024;
  options.chunk = 16384;
  // Each thread writes its own element, and both are read only after the joins.
  VhciBulkReport reports[2];
  std::thread first([&] { reports[0] = simulator->bulkLoopback(high, options, kRelayBound); });
  std::thread second([&] { reports[1] = simulator->bulkLoopback(super, options, kRelayBound); });
  first.join();
  second.join();
  for (const VhciBulkReport& report : reports) {
    EXPECT_TRUE(report.completed) << report.error;
    EXPECT_EQ(report.bytesIn, options.bytes);
    EXPECT_EQ(report.errors, 0u);
  }
}

TEST_F(Relay, AcknowledgementsForAnotherRequestCompleteNothing) {
  HubSimulator hub(hubWith("SIM-R8", {{1, 2}, {2, 2}}));
  connect(hub, 1);
  const unsigned port = use(1, 1);
  for (int knob = 0; knob < 2; ++knob) {
    // Starting from default knobs each round keeps the faults apart: first a wrong tag, then an
    // answer that names device 2, which the hub also has but which is not attached.
    SimUsbKnobs knobs;
    if (knob == 0) knobs.wrongTag = true;
    if (knob == 1) knobs.answerAddress = 2;
    ASSERT_TRUE(hub.setUsbKnobs(1, knobs));
    // A completion here would mean that the driver had accepted an answer meant for something
    // else. The bound is short because running out is the expected result.
    EXPECT_FALSE(transfer(port, control(0x80, 0, 0, 0, 2), 300ms)) << knob;
  }
  // With normal answers again, the same stream must still work, even though two of its requests
  // were never completed.
  ASSERT_TRUE(hub.setUsbKnobs(1, SimUsbKnobs{}));
  expectStreamWorks(port);
}

TEST_F(Relay, AHubThatDropsItsLinkTakesOnlyItsOwnDevices) {
  HubSimulator first(hubWith("SIM-A", {{1, 2}}));
  HubSimulator second(hubWith("SIM-B", {{1, 2}}));
  connect(first, 1);
  connect(second, 2);
  // Both hubs have a device with address 1, so only the connection number keeps the two apart.
  const unsigned lost = use(1, 1);
  const unsigned kept = use(1, 2);
  first.closeAbruptly();
  ASSERT_TRUE(reached(1, CONN_STATE_CLOSED));
  // The port is freed through events after the state change, so it needs a wait of its own.
  EXPECT_TRUE(deliverEventsUntil([&] { return !simulator->ports()[lost].used; }, kRelaySeconds));
  const VhciBulkReport report = simulator->bulkLoopback(kept, VhciBulkOptions{}, kRelayBound);
  EXPECT_TRUE(report.completed) << report.error;
  EXPECT_EQ(report.errors, 0u);
}

TEST_F(Relay, LateRepliesNeverReachAReusedDescriptor) {
  SimUsbKnobs slow;
  // Long against the 1 ms that the first request waits, and short against the 60 ms pause below,
  // so the answer falls due after the detach and before the check.
  slow.answerDelay = 30ms;
  HubSimulator hub(hubWith("SIM-R9", {{1, 2}, {2, 2}}, 0, slow));
  connect(hub, 1);
  for (int round = 0; round < 10; ++round) {
    const unsigned port = use(1, 1);
    // Asked, then detached before the slow answer comes.
    EXPECT_FALSE(transfer(port, control(0x80, 0, 0, 0, 2), 1ms));
    release(1, 1, port);
    // The next device's stream likely gets the same descriptor numbers.
    const unsigned next = use(2, 1);
    // Twice the answer delay: the late reply has come by now, while the new stream is open and
    // could wrongly receive it.
    std::this_thread::sleep_for(60ms);
    // Names the round in failures reported from inside the helper.
    SCOPED_TRACE(round);
    expectStreamWorks(next);
    release(2, 1, next);
  }
}

TEST_F(Relay, AnUnlinkRacingItsCompletionGetsExactlyOneReply) {
  HubSimulator hub(hubWith("SIM-RACE", {{1, 2}}));
  connect(hub, 1);
  const unsigned port = use(1, 1);
  const std::uint32_t devid = simulator->ports()[port].devid;
  // A second stream for the same device, spoken by the test: the driver answers on the
  // stream a request came on.
  const int kernel = kernelside::connectToListener();
  ASSERT_GE(kernel, 0);
  const std::array<std::uint8_t, 8> getStatus{0x80, 0, 0, 0, 0, 0, 2, 0};
  // Each round uses three numbers, 1 to 3 and then 4 to 6, and none is used twice on this stream,
  // so a reply can be traced to its round.
  std::uint32_t seqnum = 1;
  int unlinked = 0;
  int completed = 0;
  for (int round = 0; round < 200; ++round) {
    const std::uint32_t raced = seqnum++;
    const std::uint32_t unlink = seqnum++;
    const std::uint32_t marker = seqnum++;
    ASSERT_TRUE(kernelside::sendAll(
        kernel, kernelside::submit({raced, devid, USBIP_DIR_IN, 0, 2, 0, getStatus})));
    // The pause runs from 0 to 360 microseconds in steps of 40 and starts over every ten rounds,
    // so the unlink meets the request at different stages of its way.
    std::this_thread::sleep_for(std::chrono::microseconds(round % 10 * 40));
    ASSERT_TRUE(kernelside::sendAll(kernel, kernelside::unlink(unlink, devid, raced)));
    // The hub answers in order: whatever it sends for the raced request comes before this.
    ASSERT_TRUE(kernelside::sendAll(
        kernel, kernelside::submit({marker, devid, USBIP_DIR_IN, 0, 2, 0, getStatus})));
    int replies = 0;
    // Reads until the marker's answer. Since nothing for the raced request can follow it, the
    // count is then final and no timeout is needed to prove that a reply is absent.
    for (;;) {
      const auto reply = kernelside::readReply(kernel, true);
      ASSERT_TRUE(reply) << round;
      if (reply->seqnum == marker) break;
      ++replies;
      // If the unlink wins, its own number is answered with -104 and the request gets nothing.
      // Otherwise the request gets its normal completion and the unlink, finding no record, stays
      // unanswered.
      if (reply->command == USBIP_RET_UNLINK) {
        EXPECT_EQ(reply->seqnum, unlink);
        EXPECT_EQ(reply->status, -104);
        ++unlinked;
      } else {
        EXPECT_EQ(reply->seqnum, raced);
        ++completed;
      }
    }
    // Zero would mean that the request was lost between the two paths, and two that both had
    // claimed it.
    EXPECT_EQ(replies, 1) << round;
  }
  ::close(kernel);
  // Both outcomes should have happened; if the timing never lets one win, say so.
  RecordProperty("unlinked", unlinked);
  RecordProperty("completed", completed);
}
