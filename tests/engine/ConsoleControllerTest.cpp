// The controller without a window: messages for the user become log records, a refresh
// request becomes one lookup control for every service.
#include <gtest/gtest.h>

#include "EventRecorder.h"
#include "core/MemoryCustomLog.h"
#include "engine/ConsoleController.h"
#include "tests/support/EventLoop.h"

namespace {

// The state value that the refresh test expects in the lookup control event.
constexpr std::int32_t kLookupSettingsChanged = 2;

// Every record made meanwhile reaches the recorder as a log-viewer item, with its level.
class ConsoleControllerTest : public testing::Test {
 protected:
  // The queue is emptied before log becomes the wx target and before a test calls start(), so an
  // event left over from earlier never reaches a started controller.
  void SetUp() override {
    deliverQueuedEvents();
    previous = wxLog::SetActiveTarget(&log);
  }
  // The fixture's log is destroyed after the test, so wx must not keep pointing at it.
  void TearDown() override { wxLog::SetActiveTarget(previous); }

  // Declared before the recorders and the controller and therefore destroyed after them.
  MemoryCustomLog log;
  wxLog* previous = nullptr;
  EventRecorder<EVT_LOG_ITEM> items;
  EventRecorder<EVT_LOOKUP_CONTROL> controls;
  ConsoleController controller{"MemoryLog", nullptr, false};
};

}  // namespace

TEST_F(ConsoleControllerTest, MessagesForTheUserBecomeOneInformationRecordEach) {
  controller.start();
  // The percent signs matter: a text used as a format string would come out changed. The two
  // styles differ, 516 and 2052, yet both records must have the level wxLOG_Message.
  postEvent<EVT_DISPLAY_SINGLE_MESSAGE_BOX>(MessageBoxEvent("Hub %s has %d ports", 516));
  postEvent<EVT_DISPLAY_COALESCABLE_MESSAGE_BOX>(MessageBoxEvent("100% done", 2052));
  deliverQueuedEvents();
  ASSERT_EQ(items.payloads.size(), 2u);
  EXPECT_EQ(items.payloads[0].message, "Hub %s has %d ports");
  EXPECT_EQ(items.payloads[1].message, "100% done");
  for (const LogItemEvent& item : items.payloads) EXPECT_EQ(item.level, wxLOG_Message);
  EXPECT_TRUE(controls.payloads.empty());
  controller.stop();
}

TEST_F(ConsoleControllerTest, ARefreshRequestAsksEveryLookupToLookAgain) {
  controller.start();
  postEvent<EVT_REFRESH_HUBS>();
  deliverQueuedEvents();
  ASSERT_EQ(controls.payloads.size(), 1u);
  EXPECT_EQ(controls.payloads[0].serviceName, "");
  EXPECT_EQ(controls.payloads[0].state, kLookupSettingsChanged);
  EXPECT_TRUE(items.payloads.empty());
  controller.stop();
}

TEST_F(ConsoleControllerTest, AfterStopNothingIsHandled) {
  controller.start();
  controller.stop();
  postEvent<EVT_DISPLAY_SINGLE_MESSAGE_BOX>(MessageBoxEvent("late", 516));
  postEvent<EVT_REFRESH_HUBS>();
  // Without this delivery the empty recorders would prove nothing, as the events would still be
  // waiting in the queue.
  deliverQueuedEvents();
  EXPECT_TRUE(items.payloads.empty());
  EXPECT_TRUE(controls.payloads.empty());
}
