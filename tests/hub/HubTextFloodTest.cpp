// A hub that sends its texts faster than the main thread takes them, over a real link to the
// simulated hub: the texts go out while the main thread takes no event at all. What waits
// for the main thread stays within the link's bound (texts and bytes); the rest is dropped
// and counted in one log record a burst, which names the hub.
//
// A message for the client driver, sent after a burst, marks the end of its handling: once
// the driver has it, the link's dispatch thread has handled every text before it, without
// the main thread taking anything.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/EventBindings.h"
#include "core/EventBus.h"
#include "hub/Connection.h"
#include "hub/HubMessage.h"
#include "hub/TCPTransport.h"
#include "hub/WaitingHubTexts.h"
#include "testbed/hubsim/HubSimulator.h"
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

class HubTextFlood : public testing::Test {
 protected:
  void SetUp() override {
    deliverQueuedEvents();
    app.clientDriverSlot() = &driver;
    bindings.bind(EVT_CONNECTION_STATE, &HubTextFlood::onState, this);
    bindings.bind(EVT_DISPLAY_SINGLE_MESSAGE_BOX, &HubTextFlood::onText, this);
    bindings.bind(EVT_DISPLAY_COALESCABLE_MESSAGE_BOX, &HubTextFlood::onText, this);
    auto transport = std::make_unique<TCPTransport>(-1, &app, "127.0.0.1", hub.port(), false);
    connection = std::make_unique<Connection>(std::move(transport), &app, 1, app.clientDriverSlot());
    ASSERT_TRUE(reached(CONN_STATE_ACTIVE));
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
  // Takes what waits, until the burst's record of dropped texts is logged; the records.
  std::vector<wxString> takeAll() {
    const auto dropRecords = [&] {
      std::vector<wxString> found;
      for (const wxString& text : log.texts()) {
        if (text.Contains("sent texts faster than they could be handled")) found.push_back(text);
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
};

std::vector<Bytes> shortTexts(std::size_t count) {
  std::vector<Bytes> burst;
  for (std::size_t i = 1; i <= count; ++i) burst.push_back(simhub::serverText("Hub text " + std::to_string(i)));
  return burst;
}

constexpr const char* kHubName = "Hub 'Simulated Hub' at 127.0.0.1:";

}  // namespace

TEST_F(HubTextFlood, ShortTextsBeyondTheCountAreDroppedAndCountedOnceABurst) {
  ASSERT_TRUE(sendUnseen(shortTexts(5000)));
  std::vector<wxString> records = takeAll();
  EXPECT_EQ(textsTaken, WaitingHubTexts::kMaximumTexts);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].StartsWith(kHubName)) << records[0];
  EXPECT_TRUE(records[0].EndsWith(": 4000 dropped")) << records[0];

  // Once taken, the texts no longer count: the next burst has the whole bound again.
  textsTaken = 0;
  ASSERT_TRUE(sendUnseen(shortTexts(1500)));
  records = takeAll();
  EXPECT_EQ(textsTaken, WaitingHubTexts::kMaximumTexts);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_TRUE(records[1].EndsWith(": 500 dropped")) << records[1];
}

TEST_F(HubTextFlood, LargeTextsBeyondTheBytesAreDroppedWhateverTheirKind) {
  // 3 MiB and a few bytes each: five fit in 16 MiB, the sixth does not.
  const std::string large(3 * 1024 * 1024, 'x');
  std::vector<Bytes> burst;
  for (int i = 0; i < 4; ++i) burst.push_back(simhub::serverText(large));
  for (int i = 0; i < 2; ++i) burst.push_back(simhub::serverMessage(large));
  burst.push_back(simhub::serverText("a short one still fits"));
  ASSERT_TRUE(sendUnseen(burst));
  const std::vector<wxString> records = takeAll();
  EXPECT_EQ(textsTaken, 6u);
  EXPECT_LE(charactersTaken, WaitingHubTexts::kMaximumBytes);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].EndsWith(": 1 dropped")) << records[0];
}
