// The front end's poll against the real headless daemon linked to 256 simulated hubs of 8
// devices each, whose state passes 1 MiB: every device reaches the window's records, and a
// change made afterwards reaches them at a later poll, so the window stays current.
//
// The daemon runs as a program of its own with a HOME of the test's; the hubs run in this
// process on loopback and the controller stand-in is mounted here, in the private namespaces
// of in_private_sysfs.sh (elsewhere the test is skipped). The test process is the daemon's
// subreaper, so the daemon is its child once the starter has ended.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gui/ServicePoller.h"
#include "gui/ServiceRequest.h"
#include "testbed/hubsim/HubSimulator.h"
#include "testbed/support/TempDir.h"
#include "tests/support/ChildProcesses.h"
#include "tests/support/ControllerStandIn.h"
#include "tests/support/RecordingStateSink.h"
#include "tests/support/ScopedEnv.h"

namespace {

using namespace std::chrono_literals;

constexpr int kHubs = 256;
constexpr int kDevicesPerHub = 8;
// As the front end polls.
constexpr auto kPollPeriod = 1s;
// Linking 256 hubs over TLS takes seconds; many times that on a busy machine, sanitized.
constexpr auto kLinkLimit = 150s;

std::string hubName(int number) { return "Many Hub " + std::to_string(number); }

HubSimulator::Options hubOptions(int number) {
  HubSimulator::Options options;
  options.tls = true;
  options.keepMessages = false;
  options.hub.loginAck.serverSerial = "MANY-" + std::to_string(number);
  options.hub.loginAck.serverName = hubName(number);
  for (int address = 1; address <= kDevicesPerHub; ++address) {
    SimHubOptions::Device device;
    device.info.address = static_cast<std::uint32_t>(address);
    device.info.product = "Device " + std::to_string(address);
    device.info.deviceSerial = options.hub.loginAck.serverSerial + "-" + std::to_string(address);
    options.hub.devices.push_back(device);
  }
  return options;
}

// The newest record of every device the poll handed on, by connection id and address.
class DeviceView {
 public:
  explicit DeviceView(std::shared_ptr<RecordingStateSink> recording) : sink(std::move(recording)) {}
  void update() {
    for (const RecordingStateSink::Item& item : sink->take()) {
      if (item.id == 15) devices[{item.device.connectionId, item.device.address}] = item.device;
      if (item.id == 33 || item.id == 32) ended = true;
    }
  }
  std::size_t present() const {
    std::size_t count = 0;
    for (const auto& entry : devices) count += entry.second.state != 0 ? 1 : 0;
    return count;
  }
  bool named(const std::string& name) const {
    for (const auto& entry : devices) {
      if (entry.second.localName == name || entry.second.nickname == name) return true;
    }
    return false;
  }
  bool ended = false;

 private:
  std::shared_ptr<RecordingStateSink> sink;
  std::map<std::pair<unsigned, std::uint32_t>, DeviceEvent> devices;
};

const testing::Environment* const standIn =
    testing::AddGlobalTestEnvironment(new ControllerStandIn);

}  // namespace

TEST(FrontEndManyHubs, AStateOf256HubsOf8DevicesStaysCurrent) {
  std::vector<std::unique_ptr<HubSimulator>> hubs;
  for (int number = 1; number <= kHubs; ++number) {
    hubs.push_back(std::make_unique<HubSimulator>(hubOptions(number)));
  }
  TempDir home;
  const ScopedEnv homeVariable("HOME", home.path().utf8_str());
  const std::string log = std::string(home.file("engine.log").utf8_str());
  ASSERT_EQ(e2e::runProgram({RMXU_HEADLESS_PROGRAM, "-e", "-l", log}).status, 0)
      << TempDir::read(home.file("engine.log"));
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  const std::vector<pid_t> started = e2e::children();
  ASSERT_EQ(started.size(), 1u);
  const pid_t daemon = started.front();

  EXPECT_EQ(askService("SET CLIENTID,many-hubs"), wxString("OK"));
  for (const auto& hub : hubs) {
    EXPECT_EQ(askService(wxString::Format("KNOWN HUB ADD,127.0.0.1:%u", hub->port())), wxString("OK"));
  }

  auto sink = std::make_shared<RecordingStateSink>();
  DeviceView view(sink);
  ServicePoller poller(sink, kPollPeriod, kServicePollTime);
  ASSERT_TRUE(poller.start());
  const std::size_t all = kHubs * kDevicesPerHub;
  EXPECT_TRUE(e2e::waitUntil(
      [&] {
        view.update();
        return view.present() == all || view.ended;
      },
      kLinkLimit))
      << view.present() << " of " << all << " devices reached the front end";
  EXPECT_FALSE(view.ended) << "the poll ended the front end";

  // The state the poll reads is past the 1 MiB that bounds every other answer.
  const ServiceAnswer state = exchangeWithService("GET FULL STATE", 30s, kServiceStateMaximum);
  ASSERT_EQ(state.kind, ServiceAnswerKind::Answered) << state.error;
  const std::size_t size = state.text.utf8_str().length();
  EXPECT_GT(size, 1048576u);
  std::printf("full state of %d hubs x %d devices: %zu bytes\n", kHubs, kDevicesPerHub, size);

  // A change after the window has everything reaches it too.
  EXPECT_EQ(askService("DEVICE NAME," + hubName(kHubs) + ".5,Renamed at the end"), wxString("OK"));
  EXPECT_TRUE(e2e::waitUntil(
      [&] {
        view.update();
        return view.named("Renamed at the end") || view.ended;
      },
      60s))
      << "the renamed device did not reach the front end";
  EXPECT_FALSE(view.ended);

  poller.stop(ServicePoller::kDefaultStopWait);
  EXPECT_EQ(askService("STOP"), wxString("OK"));
  EXPECT_EQ(e2e::reap(daemon, 60s), 0) << "the daemon did not end well on STOP";
}
