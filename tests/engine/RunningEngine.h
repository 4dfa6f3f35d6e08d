#pragma once
// A started in-process engine on a settings file of the test's own, with a clock the test
// moves, a client driver that does nothing, and helpers that post hub reports the way the
// hub link does. No hub is known and auto-find is off, so nothing reaches a network.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "EventCounter.h"
#include "EventRecorder.h"
#include "engine/LocalApplication.h"
#include "testbed/support/TempDir.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FakeClientDriver.h"
#include "tests/support/ScopedEnv.h"

// This client's connection identity in every report; another client's is 0x22 bytes.
inline constexpr std::uint8_t kThisClient = 0x11;
inline constexpr std::uint8_t kOtherClient = 0x22;
inline constexpr std::uint8_t kNobody = 0x00;

class RunningEngine : public testing::Test {
 protected:
  ~RunningEngine() override { deliverQueuedEvents(); }

  // The settings file starts with `seed`.
  // `logTarget` as "-l" takes it; only a file log has a text to show.
  void startWith(const wxString& seed = wxString(), const wxString& logTarget = "MemoryLog") {
    deliverQueuedEvents();
    TempDir::write(iniPath(), seed);
    startOnTheSettingsFile(logTarget);
  }

  // A start on the settings file as it is, as the next start finds what the engine before it
  // left there.
  void startOnTheSettingsFile(const wxString& logTarget = "MemoryLog") {
    deliverQueuedEvents();
    CommandLine line;
    line.configPath = iniPath();
    line.logTarget = logTarget;
    line.autoFindOff = true;
    LocalApplication::Parts parts;
    parts.largestSettingsFile = largestSettingsFile;
    parts.checkDriver = [] { return true; };
    // Ends the engine without waiting out the refresh thread's half-second naps.
    parts.connectionTiming.refreshStep = std::chrono::milliseconds(10);
    parts.startClientDriver = [this](LocalApplication&) -> std::unique_ptr<ClientDriver> {
      ++driverStarts;
      if (!driverStartsWell) return nullptr;
      return std::make_unique<FakeClientDriver>();
    };
    parts.clock = [this] {
      return std::chrono::steady_clock::time_point(std::chrono::seconds(secondsNow.load()));
    };
    engine = std::make_unique<LocalApplication>(parts);
    engine->useCommandLine(line);
    ASSERT_TRUE(engine->start());
    deliverQueuedEvents();
    logItems = std::make_unique<EventRecorder<EVT_LOG_ITEM>>();
    // With the short step, the refresh tick comes every 0.6 s and posts a refresh of its own,
    // which a slow run would take for one that the test's request posted. Bound after the
    // engine's own handler, the counter runs first and passes no tick on.
    refreshTicks = std::make_unique<EventCounter>(std::initializer_list<int>{EVT_AUTO_REFRESH_TICK});
  }

  // Moves the engine's clock on and delivers what falls due.
  void advance(std::chrono::seconds by) {
    secondsNow += by.count();
    engine->scheduler().runDue();
    deliverQueuedEvents();
  }

  // Hub serials follow the connection id ("HUB1" for 1), as do those in the reports below.
  static ConnectionEvent hub(std::uint16_t connectionId, std::uint32_t state = CONN_STATE_ACTIVE) {
    const wxString serial = wxString::Format("HUB%u", static_cast<unsigned>(connectionId));
    ConnectionEvent snapshot;
    snapshot.connectionId = connectionId;
    snapshot.state = state;
    snapshot.serverSerial = serial;
    snapshot.serverName = "Lab-" + serial;
    snapshot.host = "10.0.0." + serial.Right(1);
    return snapshot;
  }

  static std::array<std::uint8_t, 16> identity(std::uint8_t value) {
    std::array<std::uint8_t, 16> bytes{};
    if (value != kNobody) bytes.fill(value);
    return bytes;
  }

  static GroupEvent group(std::uint16_t connectionId, std::uint8_t number, std::uint8_t state,
                          std::uint8_t heldBy = kNobody) {
    GroupEvent snapshot;
    snapshot.connectionId = connectionId;
    snapshot.group = number;
    snapshot.state = state;
    snapshot.serverSerial = wxString::Format("HUB%u", static_cast<unsigned>(connectionId));
    snapshot.connectionUUID = identity(kThisClient);
    snapshot.boundConnectionUUID = identity(heldBy);
    return snapshot;
  }

  static DeviceEvent device(std::uint16_t connectionId, std::uint32_t address, std::uint8_t state,
                            std::uint8_t heldBy = kNobody, std::uint8_t groupNumber = 1) {
    DeviceEvent snapshot;
    snapshot.connectionId = connectionId;
    snapshot.address = address;
    snapshot.state = state;
    snapshot.group = groupNumber;
    snapshot.idVendor = 0x04b8;
    snapshot.idProduct = 0x0e03;
    snapshot.product = "Scanner";
    snapshot.serverSerial = wxString::Format("HUB%u", static_cast<unsigned>(connectionId));
    snapshot.speed = 2;
    snapshot.connectionUUID = identity(kThisClient);
    snapshot.boundConnectionUUID = identity(heldBy);
    return snapshot;
  }

  template <int Id>
  void post(const CarriedBy<Id>& payload) {
    postEvent<Id>(payload);
    deliverQueuedEvents();
  }

  wxString setting(const wxString& key) const {
    wxString value = "<absent>";
    engine->settings().readString(key, value);
    return value;
  }

  bool logged(const wxString& text) const {
    for (const LogItemEvent& item : logItems->payloads) {
      if (item.message == text) return true;
    }
    return false;
  }

  wxString iniPath() const { return settingsFolder + "/rmxu.ini"; }

  TempDir directory;
  const ScopedEnv home{"HOME", directory.path().utf8_str()};
  // Where the settings file and the device password key lie, for the engines started after it
  // is changed.
  wxString settingsFolder = directory.path();
  std::atomic<long long> secondsNow{1000};
  std::atomic<int> driverStarts{0};
  bool driverStartsWell = true;
  // For the engines started after it is changed.
  std::size_t largestSettingsFile = ConfigStore::kLargestSettingsFile;
  std::unique_ptr<LocalApplication> engine;
  std::unique_ptr<EventRecorder<EVT_LOG_ITEM>> logItems;

 private:
  std::unique_ptr<EventCounter> refreshTicks;
};
