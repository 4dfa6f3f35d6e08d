#pragma once
// A started headless engine on a settings file of the test's own, linked to hub simulators on
// loopback, with the controller stand-in mounted over the platform directory: the test runs
// in private network and mount namespaces (in_private_sysfs.sh) and is skipped elsewhere. The
// engine's clock is the test's, so what the engine schedules happens exactly when the test
// moves that clock. Main thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <wx/arrstr.h>

#include "TestEngineCommandLine.h"
#include "core/EventBus.h"
#include "engine/LocalApplication.h"
#include "testbed/hubsim/HubSimulator.h"
#include "testbed/support/TempDir.h"
#include "testbed/vhcisim/VhciSimulator.h"
#include "tests/support/EventLoop.h"
#include "tests/support/IdleCommandServer.h"
#include "tests/support/ScopedEnv.h"

class HubLinkedEngine : public testing::Test {
 protected:
  static constexpr double kSeconds = 30;
  using Settings = std::vector<std::pair<wxString, wxString>>;

  void SetUp() override {
    if (!std::getenv("RMXU_PRIVATE_SYSFS")) GTEST_SKIP() << "needs in_private_sysfs.sh";
    deliverQueuedEvents();
    // Even a case that uses no device gets the stand-in: should the engine start its client
    // driver, that driver is to find it, never this machine's controller.
    controller = std::make_unique<VhciSimulator>();
    std::string error;
    ASSERT_TRUE(controller->mount(error)) << error;
  }
  // A subclass with recorders of its own resets them first, then calls this.
  void TearDown() override { stopEngine(); }

  // A running headless engine on this test's settings file, with `settings` (key, value)
  // written after it started and before it links any hub.
  void startEngine(const Settings& settings = {}) {
    LocalApplication::Parts parts;
    // The stand-in is mounted over the platform directory; no module is to be loaded.
    parts.checkDriver = [] { return true; };
    parts.connectionTiming.refreshStep = std::chrono::milliseconds(10);
    parts.connectionTiming.shutdownPoll = std::chrono::milliseconds(20);
    parts.clock = [this] {
      return std::chrono::steady_clock::time_point(std::chrono::seconds(secondsNow.load()));
    };
    parts.commandServer = [](LocalApplication&) { return std::make_unique<IdleCommandServer>(); };
    engine = std::make_unique<LocalApplication>(parts);
    // A file log, as the memory target keeps nothing that showLog could return.
    engine->useCommandLine(testEngineCommandLine(dir.file("rmxu.ini"), dir.file("engine.log")));
    // Also keeps the exit chain from ending the process.
    engine->runningAsService = true;
    ASSERT_TRUE(engine->start());
    // Hubs are linked only with a client id; plain TCP keeps the simulator's set-up small.
    engine->configWriteString("/Settings/ClientId", "client-1");
    engine->configWriteBool("/General/EncryptAll", false);
    for (const auto& [key, value] : settings) engine->configWriteString(key, value);
  }

  // The engine first: its links and its driver's device sockets close while the hubs and the
  // controller are still there to see it.
  void stopEngine() {
    engine.reset();
    deliverQueuedEvents();
    hubs.clear();
  }

  // A new hub made from `options`, which the engine is told to link; it lives until the
  // engine stops.
  HubSimulator& linkHub(HubSimulator::Options options) {
    hubs.push_back(std::make_unique<HubSimulator>(std::move(options)));
    HostPortPayload address;
    address.host = "127.0.0.1";
    address.port = hubs.back()->port();
    postEvent<EVT_KNOWN_HUB_ADD>(address);
    return *hubs.back();
  }

  // Moves the engine's clock on and delivers what falls due.
  void advanceClock(std::chrono::seconds by) {
    secondsNow += by.count();
    engine->scheduler().runDue();
    deliverQueuedEvents();
  }

  // The device or group as the engine's model holds it, once a hub has reported it; with a
  // serial, only as the hub with that serial reported it.
  std::optional<DeviceEvent> modelDevice(std::uint32_t address,
                                         const wxString& serial = wxString()) const {
    return lastInModel(&ConnectionState::devices, [&](const DeviceEvent& device) {
      return device.address == address && (serial.empty() || device.serverSerial == serial);
    });
  }
  std::optional<GroupEvent> modelGroup(std::uint32_t number,
                                       const wxString& serial = wxString()) const {
    return lastInModel(&ConnectionState::groups, [&](const GroupEvent& group) {
      return group.group == number && (serial.empty() || group.serverSerial == serial);
    });
  }
  // The connection on which the device was reported, 0 when it was not within the bound.
  std::uint16_t connectionOfDevice(std::uint32_t address, const wxString& serial = wxString()) {
    EXPECT_TRUE(
        deliverEventsUntil([&] { return modelDevice(address, serial).has_value(); }, kSeconds));
    const auto device = modelDevice(address, serial);
    return device ? device->connectionId : 0;
  }

  std::size_t usedPorts() const {
    std::size_t used = 0;
    for (const VhciPort& port : controller->ports()) used += port.used ? 1 : 0;
    return used;
  }
  bool waitForUsedPorts(std::size_t count) {
    return deliverEventsUntil([&] { return usedPorts() == count; }, kSeconds);
  }

  bool logHasLine(const wxString& start, const wxString& end) const {
    for (const wxString& line : wxSplit(engine->showLog(), '\n')) {
      if (line.Contains(start) && line.Contains(end)) return true;
    }
    return false;
  }

  wxString setting(const wxString& key) const {
    wxString value = "<absent>";
    engine->settings().readString(key, value);
    return value;
  }

  TempDir dir;
  const ScopedEnv home{"HOME", dir.path().utf8_str()};
  std::atomic<long long> secondsNow{1000};
  std::unique_ptr<VhciSimulator> controller;
  std::vector<std::unique_ptr<HubSimulator>> hubs;
  std::unique_ptr<LocalApplication> engine;

 private:
  // The last entry of `list`, over every connection, that `matches`.
  template <typename Event, typename Matches>
  std::optional<Event> lastInModel(std::vector<Event> ConnectionState::*list,
                                   const Matches& matches) const {
    std::optional<Event> found;
    engine->connectionRecords().forEach([&](std::uint16_t, const ConnectionState& record) {
      for (const Event& event : record.*list) {
        if (matches(event)) found = event;
      }
    });
    return found;
  }
};
