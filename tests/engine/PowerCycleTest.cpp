// Port power cycling by hub version (one request, typed request, or off now and on after
// the configured time on the engine's clock) and the ignore question.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "RunningEngine.h"

namespace {

// Posts power-cycle events to a running engine and records the port power requests it sends in
// answer. Each case starts an engine with one hub of a chosen version, posts a plain or typed
// cycle, and compares the requests taken at once with those that appear after the engine's clock
// is moved on. In a request, on is -1 for a cycle the hub does itself, 0 for off and 1 for on. The
// last test covers the ignore question instead.
constexpr std::uint16_t kCycledHub = 1;
// No snapshot is posted under this id, so the engine has no hub version to go by.
constexpr std::uint16_t kNoRecord = 9;
constexpr std::uint32_t kCycledDevice = 11;

// (on, type) of each power request the engine sent.
using PowerRequests = std::vector<std::pair<std::int32_t, std::uint32_t>>;

class PowerCycle : public RunningEngine {
 protected:
  void startAt(std::uint8_t major, std::uint8_t minor, std::uint8_t revision,
               const wxString& seed = wxString()) {
    engine.reset();
    logItems.reset();
    startWith(seed);
    ConnectionEvent snapshot = hub(kCycledHub);
    snapshot.serverMajor = major;
    snapshot.serverMinor = minor;
    snapshot.serverRevision = revision;
    post<EVT_CONNECTION_STATE>(snapshot);
    // A new recorder for each start, so requests from an earlier case cannot leak into this one.
    requests = std::make_unique<EventRecorder<EVT_PORT_POWER_CONTROL>>();
  }

  // Empties the recorder as it reads, so each call returns only what was sent since the last one.
  // That lets a test check the off and on requests separately.
  PowerRequests takeRequests() {
    PowerRequests taken;
    for (const PortPowerControlPayload& request : requests->payloads) {
      EXPECT_EQ(request.address, kCycledDevice);
      taken.emplace_back(request.on, request.value);
    }
    requests->payloads.clear();
    return taken;
  }

  // Without a type the plain event is posted, which is not the same as type 0: the two take
  // different events into the engine.
  void cycle(std::uint16_t connectionId, std::optional<std::uint32_t> type) {
    if (type) {
      PowerCyclePayload payload;
      payload.address = kCycledDevice;
      payload.connectionId = connectionId;
      payload.powerCycleType = *type;
      post<EVT_POWER_CYCLE_V2>(payload);
    } else {
      QualifiedAddressPayload payload;
      payload.address = kCycledDevice;
      payload.connectionId = connectionId;
      post<EVT_POWER_CYCLE_DEVICE>(payload);
    }
  }

  std::unique_ptr<EventRecorder<EVT_PORT_POWER_CONTROL>> requests;
};

}  // namespace

TEST_F(PowerCycle, EachHubVersionGetsTheCycleItCanDo) {
  struct Case {
    std::tuple<int, int, int> version;
    std::optional<std::uint32_t> type;  // none: the plain cycle event
    PowerRequests atOnce;
  };
  // A plain or type 0 cycle is a single request from 4.1.5 on, while other types need 4.2.1: type
  // 2 at 4.2.0 sends nothing. 5.0.0 passes although its minor number is lower, so the major number
  // must be compared first. At 4.1.4 a typed cycle is dropped, not turned into off and on.
  const Case cases[] = {
      {{4, 1, 5}, std::nullopt, {{-1, 0}}},
      {{4, 1, 5}, 0u, {{-1, 0}}},
      {{4, 2, 0}, 2u, {}},
      {{4, 2, 0}, 0u, {{-1, 0}}},
      {{4, 2, 1}, 2u, {{-1, 2}}},
      {{5, 0, 0}, 1u, {{-1, 1}}},
      {{4, 1, 4}, 1u, {}},
  };
  for (const Case& c : cases) {
    const auto [major, minor, revision] = c.version;
    SCOPED_TRACE(testing::Message() << major << "." << minor << "." << revision << " type "
                                    << (c.type ? static_cast<int>(*c.type) : -1));
    startAt(major, minor, revision);
    cycle(kCycledHub, c.type);
    EXPECT_EQ(takeRequests(), c.atOnce);
    // Well past the default off time of 3 seconds, so a delayed switch-on would show up here.
    advance(std::chrono::seconds(60));
    EXPECT_TRUE(takeRequests().empty());
  }
}

TEST_F(PowerCycle, OlderHubsAreSwitchedOffAndOnAfterTheConfiguredTime) {
  struct Case {
    const char* setting;
    int offSeconds;
  };
  // No setting gives 3 seconds, and 0 is raised to 1, so the port is off for at least a second.
  for (const Case& c : {Case{nullptr, 3}, Case{"5", 5}, Case{"0", 1}}) {
    SCOPED_TRACE(c.offSeconds);
    startAt(4, 1, 4,
            c.setting ? wxString("[General]\nPortPowerCycleTime=") + c.setting + "\n" : wxString());
    cycle(kCycledHub, std::nullopt);
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(takeRequests(), (PowerRequests{{0, 0}}));
    EXPECT_TRUE(logged("Power cycle device 11 the old way 4.1.4"));
    // Stops one second short, at 2 of 3 for the default, to show that the port is not switched on
    // early.
    advance(std::chrono::seconds(c.offSeconds - 1));
    EXPECT_TRUE(takeRequests().empty());
    advance(std::chrono::seconds(1));
    EXPECT_EQ(takeRequests(), (PowerRequests{{1, 0}}));
  }
}

TEST_F(PowerCycle, WithoutARecordOnlyThePlainCycleGoesTheOldWay) {
  startAt(4, 2, 1);
  cycle(kNoRecord, 2u);
  EXPECT_TRUE(takeRequests().empty());
  cycle(kNoRecord, std::nullopt);
  EXPECT_TRUE(logged("Power cycle device 11 the old way"));
  advance(std::chrono::seconds(3));
  // Nothing was taken after the cycle was posted, so the immediate off and the on after the
  // default 3 seconds arrive together, in that order.
  EXPECT_EQ(takeRequests(), (PowerRequests{{0, 0}, {1, 0}}));
}

TEST_F(PowerCycle, TheIgnoreQuestionIsAnsweredYesWithNobodyToAsk) {
  startAt(4, 2, 1);
  // Listens for the resulting ignore event, which is separate from the request event posted below.
  EventRecorder<EVT_IGNORE_DEVICE> ignores;
  IgnoreDevicePayload request;
  request.idVendor = 0x04b8;
  request.idProduct = 0x0e03;
  request.connectionId = kCycledHub;
  post<EVT_IGNORE_DEVICE_REQUEST>(request);
  EXPECT_TRUE(logged("Ignore all devices with VendorId/ProductId of 0x04b8/0x0e03 on this hub? -> "
                     "defaulting to YES"));
  ASSERT_EQ(ignores.payloads.size(), 1u);
  EXPECT_EQ(ignores.payloads[0].idProduct, 0x0e03);
  EXPECT_EQ(ignores.payloads[0].connectionId, kCycledHub);
}
