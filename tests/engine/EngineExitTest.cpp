// The engine's orderly exit with devices in use: the controller stand-in plays the kernel,
// simulated hubs bind the devices, and an exit request (a signal, as a person sends one)
// runs the whole chain: devices detached first, then the links closed, then the engine gone.
// And the bound of that chain: a link that never closes ends the process after the limit.
#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include <wx/filefn.h>

#include "core/EventBindings.h"
#include "core/EventBus.h"
#include "core/PlatformState.h"
#include "core/SignalBridge.h"
#include "engine/LocalApplication.h"
#include "testbed/hubsim/HubSimulator.h"
#include "testbed/support/TempDir.h"
#include "testbed/vhcisim/VhciSimulator.h"
#include "tests/hub/CapturingLog.h"
#include "tests/support/EventLoop.h"
#include "tests/support/IdleCommandServer.h"
#include "tests/support/ScopedEnv.h"
#include "tests/usb/BindAcks.h"
#include "usb/LinuxClientDriver.h"

namespace {

using namespace std::chrono_literals;
constexpr double kExitSeconds = 30;

HubSimulator::Options hubWithDevice(const std::string& serial, bool tls = false) {
  HubSimulator::Options options;
  options.tls = tls;
  options.hub.loginAck.serverSerial = serial;
  SimHubOptions::Device device;
  device.info.address = 1;
  device.info.product = "Disk " + serial;
  options.hub.devices.push_back(device);
  return options;
}

std::string readAll(const wxString& path) {
  std::ostringstream text;
  text << std::ifstream(path.utf8_string()).rdbuf();
  return text.str();
}

class EngineExit : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("RMXU_PRIVATE_SYSFS")) GTEST_SKIP() << "needs in_private_sysfs.sh";
    deliverQueuedEvents();
    platformState.exitStatus = 0;
    simulator = std::make_unique<VhciSimulator>();
    std::string error;
    ASSERT_TRUE(simulator->mount(error)) << error;
  }
  void TearDown() override {
    engine.reset();
    platformState.exitStatus = 0;
  }

  // A running headless engine on settings in the temporary directory.
  void startEngine(std::chrono::seconds shutdownLimit = 90s,
                   const wxString& logFile = wxString()) {
    LocalApplication::Parts parts;
    parts.connectionTiming.refreshStep = 10ms;
    parts.connectionTiming.shutdownPoll = 20ms;
    parts.connectionTiming.shutdownLimit = shutdownLimit;
    parts.commandServer = [](LocalApplication&) { return std::make_unique<IdleCommandServer>(); };
    engine = std::make_unique<LocalApplication>(parts);
    CommandLine line;
    line.configPath = dir.path() + "/rmxu.ini";
    line.logTarget = logFile.empty() ? dir.path() + "/engine.log" : logFile;
    line.autoFindOff = true;
    engine->useCommandLine(line);
    engine->runningAsService = true;
    ASSERT_TRUE(engine->start());
    engine->configWriteBool("/General/EncryptAll", false);
    // Hubs are linked only with a client id.
    engine->configWriteString("/Settings/ClientId", "client-1");
  }
  // The client driver, as the engine makes it on the first use of a device.
  void makeDriver() {
    driver = new LinuxClientDriver(engine.get(), true);
    ASSERT_TRUE(driver->start(engine.get()));
    engine->clientDriverSlot() = driver;
  }
  void connect(const HubSimulator& hub) {
    HostPortPayload address;
    address.host = "127.0.0.1";
    address.port = hub.port();
    postEvent<EVT_KNOWN_HUB_ADD>(address);
  }
  std::size_t usedPorts() const {
    std::size_t used = 0;
    for (const VhciPort& port : simulator->ports()) used += port.used ? 1 : 0;
    return used;
  }

  TempDir dir;
  ScopedEnv home{"HOME", dir.path().utf8_str().data()};
  std::unique_ptr<VhciSimulator> simulator;
  std::unique_ptr<LocalApplication> engine;
  LinuxClientDriver* driver = nullptr;  // owned by the engine once in its slot
};

struct StopCounter {
  int stops = 0;
  void onStopDriver(wxThreadEvent& event) {
    ++stops;
    event.Skip();
  }
};

}  // namespace

TEST_F(EngineExit, ASignalDetachesEveryDeviceBeforeTheLinksClose) {
  startEngine();
  makeDriver();
  HubSimulator first(hubWithDevice("SIM-EXIT-A"));
  HubSimulator second(hubWithDevice("SIM-EXIT-B"));
  connect(first);
  ASSERT_TRUE(deliverEventsUntil([&] { return first.waitForClient(0ms); }, kExitSeconds));
  connect(second);
  ASSERT_TRUE(deliverEventsUntil([&] { return second.waitForClient(0ms); }, kExitSeconds));
  // Both links are up before the acknowledgements name their connections 1 and 2.
  ASSERT_TRUE(deliverEventsUntil(
      [&] {
        return engine->connectionManager->withConnection(1, [](Connection&) {}) &&
               engine->connectionManager->withConnection(2, [](Connection&) {});
      },
      kExitSeconds));
  for (std::uint16_t connection : {1, 2}) {
    driver->driverTxPut(bindacks::bindAck(1, 2), connection);
  }
  ASSERT_TRUE(deliverEventsUntil([&] { return driver->getUsedDeviceCount() == 2; }, kExitSeconds));
  ASSERT_EQ(usedPorts(), 2u);

  // What the controller shows at the moment each hub sees its link close.
  std::vector<std::size_t> usedWhenClosed(2, 99);
  std::thread watchFirst([&] { if (first.clientClosed(60s)) usedWhenClosed[0] = usedPorts(); });
  std::thread watchSecond([&] { if (second.clientClosed(60s)) usedWhenClosed[1] = usedPorts(); });
  EventBindings later;
  StopCounter counter;
  later.bind(EVT_STOP_DRIVER, &StopCounter::onStopDriver, &counter);
  CapturingLog log;
  {
    const SignalBridge signals;
    AppExitRequestPayload confirming;
    confirming.confirm = true;
    postEvent<EVT_APP_EXIT_REQUEST>(confirming);
    std::raise(SIGTERM);
    EXPECT_TRUE(
        deliverEventsUntil([&] { return log.contains("Remoxa service stopping."); }, kExitSeconds));
  }
  watchFirst.join();
  watchSecond.join();
  EXPECT_EQ(usedWhenClosed, (std::vector<std::size_t>{0, 0}));
  EXPECT_EQ(counter.stops, 1);
  EXPECT_TRUE(log.contains(
      "You are currently using USB devices.\n\nAre you sure you want to quit? -> defaulting to YES"));
  EXPECT_EQ(engine->clientDriverSlot().load(), nullptr);
  EXPECT_EQ(platformState.exitStatus, 0);
}

TEST_F(EngineExit, ALinkThatNeverClosesEndsTheProcessAfterTheLimit) {
  // The child runs this test again from its start, in a temporary directory of its own: its
  // log goes where this process finds it (the private /tmp of the namespace wrapper).
  const wxString logFile = "/tmp/engine_exit_limit.log";
  wxRemoveFile(logFile);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        startEngine(2s, logFile);
        HubSimulator::Options options = hubWithDevice("SIM-STALL", true);
        options.handshakeStall = true;
        HubSimulator stalling(options);
        engine->configWriteBool("/General/EncryptAll", true);
        connect(stalling);
        deliverEventsUntil([&] { return stalling.waitForClient(0ms); }, kExitSeconds);
        platformState.exitStatus = 3;
        postEvent<EVT_APP_EXIT_REQUEST>(AppExitRequestPayload());
        // The process ends inside this wait, from the manager's shutdown thread.
        deliverEventsUntil([] { return false; }, 20);
        std::exit(99);
      },
      testing::ExitedWithCode(3), "");
  EXPECT_NE(readAll(logFile).find("Connections did not close in time, ending now: 1"),
            std::string::npos)
      << readAll(logFile);
}
