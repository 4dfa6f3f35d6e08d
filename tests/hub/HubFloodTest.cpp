// A hub that sends faster than the main thread takes what it sends, over a real link to the
// simulated hub: the messages go out while the main thread takes no event at all. What waits
// for the main thread stays within the hub's bound (items and bytes), across its relinks, and
// all hubs together within the process's, where each hub keeps a share that other hubs'
// floods cannot take; past it the newest record of each device is held
// back and the rest is dropped, and both are counted in one log record a burst, which names
// the hub.
//
// A message for the client driver, sent after a burst, marks the end of its handling: once
// the driver has it, the link's dispatch thread has handled every message before it, without
// the main thread taking anything.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/EventBindings.h"
#include "core/EventBus.h"
#include "hub/BacklogTotals.h"
#include "hub/Connection.h"
#include "hub/HubBacklog.h"
#include "hub/HubBacklogs.h"
#include "hub/HubMessage.h"
#include "hub/TCPTransport.h"
#include "testbed/hubsim/HubSimulator.h"
#include "testbed/hubsim/SimDeviceInfo.h"
#include "testbed/hubsim/SimHubReport.h"
#include "testbed/hubsim/SimCodec.h"
#include "testbed/hubsim/SimHubMessages.h"
#include "testbed/support/StandaloneApplication.h"
#include "testbed/support/TempDir.h"
#include "tests/hub/CapturingLog.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FakeClientDriver.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
// A sanitizer's build on a busy machine takes many seconds over the megabytes of text.
constexpr std::chrono::seconds kFloodBound{120};
constexpr std::uint8_t kDriverMark = 24;  // a hub code the client hands to the driver unread

class HubFlood : public testing::Test {
 protected:
  void SetUp() override {
    deliverQueuedEvents();
    app.clientDriverSlot() = &driver;
    bindings.bind(EVT_CONNECTION_STATE, &HubFlood::onState, this);
    bindings.bind(EVT_DISPLAY_SINGLE_MESSAGE_BOX, &HubFlood::onText, this);
    bindings.bind(EVT_DISPLAY_COALESCABLE_MESSAGE_BOX, &HubFlood::onText, this);
    bindings.bind(EVT_DEVICE_INFO, &HubFlood::onDevice, this);
    bindings.bind(EVT_DEVICE_BIND_ACK, &HubFlood::onBindAnswer, this);
    link();
    ASSERT_TRUE(reached(CONN_STATE_ACTIVE));
  }
  void link() {
    auto transport = std::make_unique<TCPTransport>(-1, &app, "127.0.0.1", hub.port(), false);
    connection = std::make_unique<Connection>(std::move(transport), &app, 1, app.clientDriverSlot());
  }
  // The link ends and a new one logs in, the main thread taking nothing meanwhile.
  bool relinkUnseen() {
    connection.reset();
    link();
    // The new link has the hub's login acknowledgement once it knows the serial; the hub's
    // report is the new link's from then on.
    const auto deadline = std::chrono::steady_clock::now() + kFloodBound;
    while (connection->getServerSerial().empty()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return hub.waitForHub(kFloodBound, [](const SimHubReport& report) { return report.loginDone; })
        .has_value();
  }
  void TearDown() override {
    postEventNumber<EVT_CLOSE_CONNECTION>(1);
    EXPECT_TRUE(reached(CONN_STATE_CLOSED));
    connection.reset();
    app.clientDriverSlot() = nullptr;
  }

  void onState(wxThreadEvent& event) {
    if (auto snapshot = takePayload<EVT_CONNECTION_STATE>(event)) state = snapshot->state;
  }
  void onText(wxThreadEvent& event) {
    // Both ids carry the same payload class.
    if (auto box = takePayload<EVT_DISPLAY_SINGLE_MESSAGE_BOX>(event)) {
      ++textsTaken;
      charactersTaken += box->message.length();
    }
  }
  void onDevice(wxThreadEvent& event) {
    if (auto device = takePayload<EVT_DEVICE_INFO>(event)) {
      ++recordsTaken;
      newestShown[device->address] = device->nickname;
    }
  }
  void onBindAnswer(wxThreadEvent& event) {
    if (auto answer = takePayload<EVT_DEVICE_BIND_ACK>(event)) bindAnswers.push_back(*answer);
  }
  bool reached(std::int32_t wanted) {
    return deliverEventsUntil([&] { return state == wanted; }, kFloodBound.count());
  }

  // Sends the burst and waits, taking no event, until the link has handled all of it.
  bool sendUnseen(const std::vector<Bytes>& burst) {
    for (const Bytes& message : burst) {
      if (!hub.sendMessage(message)) return false;
    }
    if (!hub.sendMessage(simcodec::buildMessage(kDriverMark, 0, {}))) return false;
    const auto deadline = std::chrono::steady_clock::now() + kFloodBound;
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(driver.mutex);
        if (!driver.queued.empty()) {
          driver.queued.clear();
          return true;
        }
      }
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Takes what waits, until the burst's record of what was dropped is logged; the records.
  std::vector<wxString> takeAll() {
    const auto dropRecords = [&] {
      std::vector<wxString> found;
      for (const wxString& text : log.texts()) {
        if (text.Contains("sent messages faster than they could be handled")) found.push_back(text);
      }
      return found;
    };
    EXPECT_TRUE(deliverEventsUntil([&] { return !dropRecords().empty(); }, kFloodBound.count()));
    deliverQueuedEvents();
    return dropRecords();
  }

  TempDir config;
  StandaloneApplication app{config.path()};
  CapturingLog log;
  FakeClientDriver driver;
  HubSimulator hub;
  EventBindings bindings;
  std::unique_ptr<Connection> connection;
  std::int32_t state = -1;
  std::size_t textsTaken = 0;
  std::size_t charactersTaken = 0;
  std::size_t recordsTaken = 0;
  std::map<std::uint32_t, wxString> newestShown;
  std::vector<BindAckEvent> bindAnswers;
};

std::vector<Bytes> shortTexts(std::size_t count) {
  std::vector<Bytes> burst;
  for (std::size_t i = 1; i <= count; ++i) burst.push_back(simhub::serverText("Hub text " + std::to_string(i)));
  return burst;
}

constexpr const char* kHubName = "Hub 'Simulated Hub' at 127.0.0.1:";

// Other hubs' backlogs, each as full as its own bound allows, posted while the main thread
// takes nothing.
std::vector<std::shared_ptr<HubBacklog>> floodingHubs(std::size_t count) {
  const HubBacklog::HubName name = [] { return wxString("'Flooding hub' at hub.example"); };
  std::vector<std::shared_ptr<HubBacklog>> hubs;
  for (std::size_t i = 0; i < count; ++i) {
    hubs.push_back(HubBacklogs::forHub("hub.example", static_cast<std::int32_t>(40001 + i)));
    for (std::size_t n = 0; n < HubBacklog::kMaximumItems; ++n) {
      hubs.back()->post<EVT_USE_DEVICE>(QualifiedAddressPayload(), 1, name);
    }
  }
  return hubs;
}

}  // namespace

TEST_F(HubFlood, ShortTextsBeyondTheCountAreDroppedAndCountedOnceABurst) {
  ASSERT_TRUE(sendUnseen(shortTexts(5000)));
  std::vector<wxString> records = takeAll();
  EXPECT_EQ(textsTaken, HubBacklog::kMaximumItems);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].StartsWith(kHubName)) << records[0];
  EXPECT_TRUE(records[0].EndsWith(": 4000 dropped")) << records[0];

  // Once taken, the texts no longer count: the next burst has the whole bound again.
  textsTaken = 0;
  ASSERT_TRUE(sendUnseen(shortTexts(1500)));
  records = takeAll();
  EXPECT_EQ(textsTaken, HubBacklog::kMaximumItems);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_TRUE(records[1].EndsWith(": 500 dropped")) << records[1];
}

TEST_F(HubFlood, LargeTextsBeyondTheBytesAreDroppedWhateverTheirKind) {
  // 3 MiB and a few bytes each: five fit in 16 MiB, the sixth does not.
  const std::string large(3 * 1024 * 1024, 'x');
  std::vector<Bytes> burst;
  for (int i = 0; i < 4; ++i) burst.push_back(simhub::serverText(large));
  for (int i = 0; i < 2; ++i) burst.push_back(simhub::serverMessage(large));
  burst.push_back(simhub::serverText("a short one still fits"));
  ASSERT_TRUE(sendUnseen(burst));
  const std::vector<wxString> records = takeAll();
  EXPECT_EQ(textsTaken, 6u);
  EXPECT_LE(charactersTaken, HubBacklog::kMaximumBytes);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].EndsWith(": 1 dropped")) << records[0];
}

TEST_F(HubFlood, ARelinkedHubFindsWhatItsEarlierLinkLeftWaiting) {
  ASSERT_TRUE(sendUnseen(shortTexts(3000)));
  ASSERT_TRUE(relinkUnseen());
  ASSERT_TRUE(sendUnseen(shortTexts(3000)));
  const std::vector<wxString> records = takeAll();
  EXPECT_EQ(textsTaken, HubBacklog::kMaximumItems);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].EndsWith(": 5000 dropped")) << records[0];
}

TEST_F(HubFlood, UnbindErrorsBeyondTheBoundAreDroppedWithTheirLogRecords) {
  // Each error is a log record and a text to show: two items.
  ASSERT_TRUE(sendUnseen(std::vector<Bytes>(3000, simhub::deviceUnbindAck(1001, -1))));
  const std::vector<wxString> records = takeAll();
  std::size_t unbound = 0;
  for (const wxString& text : log.texts()) {
    if (text.StartsWith("Device 1001 UNBOUND from connection 1 (error -1)")) ++unbound;
  }
  EXPECT_EQ(textsTaken + unbound, HubBacklog::kMaximumItems);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].EndsWith(": 5000 dropped")) << records[0];
}

TEST_F(HubFlood, DeviceRecordsBeyondTheBoundEndWithTheNewestOfEach) {
  constexpr std::uint32_t kDevices = 4;
  constexpr std::size_t kRecords = 3000;
  std::vector<Bytes> burst;
  for (std::size_t n = 1; n <= kRecords; ++n) {
    SimDeviceInfo device;
    device.address = 1 + (n - 1) % kDevices;
    device.nickname = "Record " + std::to_string(n);
    burst.push_back(simhub::deviceInfo(device));
  }
  ASSERT_TRUE(sendUnseen(burst));
  const std::vector<wxString> records = takeAll();
  // What waited, then the newest of each device, held back once the bound was reached.
  EXPECT_EQ(recordsTaken, HubBacklog::kMaximumItems + kDevices);
  ASSERT_EQ(newestShown.size(), kDevices);
  for (std::uint32_t address = 1; address <= kDevices; ++address) {
    EXPECT_EQ(newestShown[address], "Record " + std::to_string(kRecords - kDevices + address));
  }
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].EndsWith(": 0 dropped, 1996 records replaced by newer ones"))
      << records[0];
}

// Other hubs fill what all hubs together may hold, while the main thread takes nothing: this
// hub's one answer to a bind, within its own share, still waits and is handed over.
TEST_F(HubFlood, AQuietHubsAnswerWaitsWhileOtherHubsFillTheTotals) {
  const std::size_t flooders = BacklogTotals::kMaximumItems / HubBacklog::kMaximumItems;
  const auto others = floodingHubs(flooders);
  ASSERT_EQ(HubBacklogs::totals().waitingItems(), BacklogTotals::kMaximumItems);
  SimDeviceInfo locked;
  locked.address = 1002;
  ASSERT_TRUE(sendUnseen({simhub::deviceBindAck(-7, locked)}));
  ASSERT_TRUE(deliverEventsUntil([&] { return !bindAnswers.empty(); }, kFloodBound.count()));
  EXPECT_EQ(bindAnswers[0].address, 1002u);
  EXPECT_EQ(bindAnswers[0].result, 6);  // password required
  deliverQueuedEvents();
  for (const wxString& text : log.texts()) {
    EXPECT_FALSE(text.Contains(kHubName) && text.Contains("dropped")) << text;
  }
}

// Many hubs at once: each within its own bound, and all of them within the process's and the
// hubs' own shares.
TEST(HubBacklogTotals, AllHubsTogetherStayWithinTheProcessBoundAndTheirShares) {
  TempDir config;
  StandaloneApplication app{config.path()};
  CapturingLog log;
  deliverQueuedEvents();
  ASSERT_EQ(HubBacklogs::totals().waitingItems(), 0u);
  // The totals fill up; every hub past them has its share and nothing more.
  const std::size_t beyond = 3;
  const auto hubs = floodingHubs(BacklogTotals::kMaximumItems / HubBacklog::kMaximumItems + beyond);
  std::size_t waiting = 0;
  for (const auto& hub : hubs) {
    EXPECT_LE(hub->waitingItems(), HubBacklog::kMaximumItems);
    waiting += hub->waitingItems();
  }
  const std::size_t bound = BacklogTotals::kMaximumItems + beyond * HubBacklog::kReservedItems;
  EXPECT_EQ(waiting, bound);
  EXPECT_EQ(HubBacklogs::totals().waitingItems(), bound);
  deliverQueuedEvents();
  EXPECT_EQ(HubBacklogs::totals().waitingItems(), 0u);
}

