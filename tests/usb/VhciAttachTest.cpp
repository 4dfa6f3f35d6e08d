// The Linux driver with the virtual host controller stand-in playing the kernel: what the
// controller sees of an attach and a detach, the usbip streams the listener takes over, the
// descriptors the driver keeps or closes, and a stop with devices still attached.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "BindAcks.h"
#include "core/EventBindings.h"
#include "core/EventBus.h"
#include "testbed/support/StandaloneApplication.h"
#include "testbed/support/TempDir.h"
#include "testbed/vhcisim/VhciSimulator.h"
#include "tests/hub/CapturingLog.h"
#include "tests/support/EventLoop.h"
#include "tests/support/OpenDescriptors.h"
#include "usb/LinuxClientDriver.h"

namespace {

using bindacks::bindAck;
using namespace std::chrono_literals;
// An upper limit and not a delay: the waits that use it return as soon as their condition holds.
constexpr auto kBound = 20s;

// Each test calls mount() before startDriver(), so that the driver finds a controller when it
// starts. The ASSERT macros inside these helpers end only the helper, and the test itself goes on
// with a failure recorded.
class StandInDriver : public testing::Test {
 protected:
  void SetUp() override {
    // TearDown still runs after a skip, so it has to cope with a driver that was not created.
    if (!std::getenv("RMXU_PRIVATE_SYSFS")) GTEST_SKIP() << "needs in_private_sysfs.sh";
    // Events left in the queue by an earlier test are delivered before the handler is bound, so
    // they cannot end up in unbinds.
    deliverQueuedEvents();
    VhciSysfs::resetWalkPositions();
    bindings.bind(EVT_UNBIND_DEVICE, &StandInDriver::onUnbindDevice, this);
  }
  void TearDown() override {
    // The driver stops while the simulator still exists, since stopping detaches the devices that
    // remain.
    stopDriver();
    bindings.unbindAll();
  }

  void mount(VhciSimOptions options = {}) {
    // The new simulator is constructed before the old one is destroyed, so a test that mounts
    // twice resets the pointer itself in between.
    simulator = std::make_unique<VhciSimulator>(options);
    std::string error;
    ASSERT_TRUE(simulator->mount(error)) << error;
  }
  void startDriver(const std::string& release = "6.1.0-18-amd64") {
    // The kernel release is injected, so a test can choose the version the driver sees. The lambda
    // holds its own copy because the driver keeps using it after this function returns.
    driver = std::make_unique<LinuxClientDriver>(
        &app, false, [release] { return std::optional<std::string>(release); });
    ASSERT_TRUE(driver->start(&app));
  }
  void stopDriver() {
    if (!driver) return;
    driver->stop();
    driver.reset();
  }
  // True once the count is one higher than before the message was sent. A bind that is refused, or
  // repeated for a device already held, does not raise the count, so those tests send the message
  // directly. Speed 2 appears at the controller as 3, and speed 3 as 5.
  bool attach(std::uint32_t address, std::uint16_t connectionId, std::int8_t speed = 2) {
    const int before = driver->getUsedDeviceCount();
    driver->driverTxPut(bindAck(address, speed), connectionId);
    return deliverEventsUntil([&] { return driver->getUsedDeviceCount() == before + 1; });
  }
  bool release(std::uint32_t address, std::uint16_t connectionId) {
    const int before = driver->getUsedDeviceCount();
    driver->driverTxPut(allocateMessage(MSG_DEVICE_UNBIND_ACK, address, 0), connectionId);
    return deliverEventsUntil([&] { return driver->getUsedDeviceCount() == before - 1; });
  }
  std::vector<unsigned> usedPorts() const {
    std::vector<unsigned> used;
    for (const VhciPort& port : simulator->ports()) {
      if (port.used) used.push_back(port.port);
    }
    return used;
  }
  // Polls without delivering queued events, so it suits changes made elsewhere, such as a socket
  // being closed. A condition that needs an event handler has to use deliverEventsUntil.
  static bool waitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
  void onUnbindDevice(wxThreadEvent& event) {
    if (auto device = takePayload<EVT_UNBIND_DEVICE>(event)) unbinds.push_back(device->address);
  }

  // Members are destroyed in reverse order, so the driver goes before the simulator and the
  // application it points to, and the directory outlives the application.
  TempDir dir;
  StandaloneApplication app{dir.path()};
  std::unique_ptr<VhciSimulator> simulator;
  std::unique_ptr<LinuxClientDriver> driver;
  EventBindings bindings;
  std::vector<std::uint32_t> unbinds;
};

}  // namespace

TEST_F(StandInDriver, AnAttachTakesAFreePortOfItsSpeedAndShowsItsBusId) {
  mount();
  startDriver();
  ASSERT_TRUE(attach(5, 1));
  ASSERT_TRUE(attach(6, 1));
  ASSERT_TRUE(attach(7, 2, 3));
  const std::vector<VhciPort> ports = simulator->ports();
  // High-speed devices fill ports from 0, and the SuperSpeed one gets port 8, the first of the ss
  // hub. The devid is the address less one, so address 5 becomes 4.
  EXPECT_EQ(usedPorts(), (std::vector<unsigned>{0, 1, 8}));
  EXPECT_EQ(ports[0].speed, 3u);
  EXPECT_EQ(ports[0].devid, 4u);
  EXPECT_EQ(ports[1].devid, 5u);
  EXPECT_EQ(ports[8].speed, 5u);
  EXPECT_EQ(ports[8].hub, "ss");
  const std::vector<std::string> requests = simulator->attachRequests();
  ASSERT_EQ(requests.size(), 3u);
  unsigned port = 99;
  unsigned devid = 0;
  unsigned speed = 0;
  // The second field, the socket descriptor, differs from run to run. %*d skips it without
  // counting it, so three conversions are expected.
  ASSERT_EQ(std::sscanf(requests[2].c_str(), "%u %*d %u %u", &port, &devid, &speed), 3);
  EXPECT_EQ(port, 8u);
  EXPECT_EQ(devid, 6u);
  EXPECT_EQ(speed, 5u);
  EXPECT_EQ(driver->get_device_usb_path(6, 1), wxString::FromUTF8(ports[1].busId.c_str()));
  EXPECT_NE(ports[1].busId, "0-0");
}

TEST_F(StandInDriver, ADetachEndsTheDevicesStreamAndFreesItsPort) {
  mount();
  startDriver();
  // Counted after the start, so the driver's own descriptors are part of the baseline.
  const std::size_t before = openDescriptorCount();
  ASSERT_TRUE(attach(5, 1));
  EXPECT_EQ(usedPorts(), (std::vector<unsigned>{0}));
  ASSERT_TRUE(release(5, 1));
  EXPECT_TRUE(usedPorts().empty());
  // The listener read the end of its stream and closed its socket; the controller's
  // copy is gone too.
  EXPECT_TRUE(waitUntil([&] { return openDescriptorCount() == before; }));
  // The port is free for the next device.
  ASSERT_TRUE(attach(6, 1));
  EXPECT_EQ(usedPorts().size(), 1u);
}

TEST_F(StandInDriver, KeepSocketsLeavesTheChosenDescriptorsOpen) {
  struct Case {
    int setting;
    std::size_t leftOpen;
  };
  // The expected number matches one descriptor for each bit set in the setting: 1 and 2 keep one
  // each, 3 keeps both.
  for (const Case& test : {Case{0, 0}, Case{1, 1}, Case{2, 1}, Case{3, 2}}) {
    CapturingLog log;
    app.configWriteInt("/General/UsbipKeepSockets", test.setting, true);
    mount();
    startDriver();
    EXPECT_EQ(log.contains("Debug feature enabled, expect socket leaks!"), test.setting != 0);
    // Taken anew in each pass, because descriptors kept open by earlier passes are still there.
    const std::size_t before = openDescriptorCount();
    ASSERT_TRUE(attach(5, 1)) << test.setting;
    ASSERT_TRUE(release(5, 1)) << test.setting;
    EXPECT_TRUE(waitUntil([&] { return openDescriptorCount() <= before + test.leftOpen; }));
    std::this_thread::sleep_for(50ms);  // anything still closing has closed by now
    // The wait above accepts any count at or below the target. This exact check, after the pause,
    // catches a descriptor that should have stayed open but was closed.
    EXPECT_EQ(openDescriptorCount(), before + test.leftOpen) << test.setting;
    stopDriver();
    simulator.reset();
  }
}

TEST_F(StandInDriver, ARepeatedBindAcknowledgementMovesTheDeviceToOnePort) {
  mount();
  startDriver();
  ASSERT_TRUE(attach(5, 1));
  // Sent directly, because the count stays at 1 and attach() would wait for 2. The second attach
  // request is the sign that the message was handled.
  driver->driverTxPut(bindAck(5, 2), 1);
  ASSERT_TRUE(deliverEventsUntil([&] { return simulator->attachRequests().size() == 2; }));
  // The old port was given up before the new one was taken.
  EXPECT_TRUE(waitUntil([&] { return usedPorts().size() == 1; }));
  EXPECT_EQ(driver->getUsedDeviceCount(), 1);
  ASSERT_TRUE(release(5, 1));
  EXPECT_TRUE(usedPorts().empty());
}

TEST_F(StandInDriver, TheKernelCheckLooksWhereTheRunningKernelKeepsTheController) {
  // The simulator offers the layout used before kernel 4.13, so the check succeeds with a 4.12
  // release and fails with 6.1, which looks in another place.
  VhciSimOptions old;
  old.preFourThirteen = true;
  mount(old);
  const auto release = [] { return std::optional<std::string>("4.12.14-lp151.28-default"); };
  EXPECT_TRUE(LinuxClientDriver::checkDriver(release));
  const auto current = [] { return std::optional<std::string>("6.1.0-18-amd64"); };
  EXPECT_FALSE(LinuxClientDriver::checkDriverAccess(true, current));
}

TEST_F(StandInDriver, SuperSpeedNeedsKernelFourThirteen) {
  VhciSimOptions old;
  old.preFourThirteen = true;
  mount(old);
  startDriver("4.12.14-lp151.28-default");
  driver->driverTxPut(bindAck(7, 3), 1);
  ASSERT_TRUE(deliverEventsUntil([&] { return !unbinds.empty(); }));
  EXPECT_TRUE(simulator->attachRequests().empty());
  // A high-speed device still attaches after the refusal, and it gets port 0, so the refused
  // device took no port.
  ASSERT_TRUE(attach(8, 1, 2));
  EXPECT_EQ(usedPorts(), (std::vector<unsigned>{0}));
  EXPECT_EQ(simulator->ports()[0].speed, 3u);
}

TEST_F(StandInDriver, WithEveryPortOfItsSpeedTakenTheDeviceIsReleased) {
  mount();
  startDriver();
  const std::size_t before = openDescriptorCount();
  for (std::uint32_t address = 1; address <= 8; ++address) ASSERT_TRUE(attach(address, 1));
  // Created after the eight attaches that fill ports 0 to 7, so the message it finds belongs to
  // the ninth device.
  CapturingLog log;
  driver->driverTxPut(bindAck(9, 2), 1);
  ASSERT_TRUE(deliverEventsUntil([&] { return !unbinds.empty(); }));
  EXPECT_EQ(unbinds, (std::vector<std::uint32_t>{9}));
  EXPECT_EQ(driver->getUsedDeviceCount(), 8);
  EXPECT_EQ(driver->takeDevice(9, 1), nullptr);
  EXPECT_TRUE(log.contains("There are no more available free ports"));
  for (std::uint32_t address = 1; address <= 8; ++address) ASSERT_TRUE(release(address, 1));
  // Back at the baseline after eight releases, which shows that the refused ninth device left no
  // descriptor open.
  EXPECT_TRUE(waitUntil([&] { return openDescriptorCount() == before; }));
}

TEST_F(StandInDriver, StopDetachesEveryDeviceAndReturns) {
  mount();
  // Counted before the start, unlike in the tests above, so the driver's own descriptors must be
  // gone at the end too.
  const std::size_t before = openDescriptorCount();
  startDriver();
  ASSERT_TRUE(attach(5, 1));
  ASSERT_TRUE(attach(6, 1));
  // Address 5 again but on connection 2: the two are separate devices, and the stop has to detach
  // both.
  ASSERT_TRUE(attach(5, 2, 3));
  // Run on another thread so that a stop that hangs shows up as a timeout. This thread delivers no
  // events meanwhile, so the stop must finish without them.
  auto stopped = std::async(std::launch::async, [this] { driver->stop(); });
  ASSERT_EQ(stopped.wait_for(kBound), std::future_status::ready);
  EXPECT_EQ(driver->getUsedDeviceCount(), 0);
  EXPECT_TRUE(usedPorts().empty());
  driver.reset();
  // Nor does the listener keep any descriptor of its own.
  EXPECT_TRUE(waitUntil([&] { return openDescriptorCount() == before; }));
}
