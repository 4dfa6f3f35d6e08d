// The hidden-hub list: its stored form, the two questions, and when names are resolved.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/EventBus.h"
#include "discovery/HiddenHubService.h"
#include "testbed/support/StandaloneApplication.h"
#include "testbed/support/TempDir.h"
#include "tests/support/EventLoop.h"

namespace {

// Drives the hidden-hub service through queued add, remove and refresh events and through direct
// writes to its settings key, then checks the stored text and the answers by name and by address.
// The helpers that post an event also drain the queue, so a test can check the result on the next
// line. Time stands still unless a test moves the fixture's clock, which the service reads through
// a callback. One test asks from several threads while the main thread goes on changing the list.
class HiddenHubs : public testing::Test {
 protected:
  void SetUp() override { deliverQueuedEvents(); }
  void post(int id, const wxString& host, std::int32_t port) {
    HostPortPayload hub;
    hub.host = host;
    hub.port = port;
    postEventWithId(id, hub);
    deliverQueuedEvents();
  }
  void refresh() {
    LookupStateControlEvent control;
    control.state = 2;
    postEvent<EVT_LOOKUP_CONTROL>(control);
    deliverQueuedEvents();
  }
  // The marker keeps a missing key apart from a list that has been emptied, which reads back as
  // "".
  wxString stored() { return app.configReadStringValue("/Settings/HiddenHubs", "<none>"); }

  TempDir dir;
  StandaloneApplication app{dir.path()};
  // Declared before the service, whose callback reads it, so it exists first and is destroyed
  // last.
  std::chrono::steady_clock::time_point clock{std::chrono::hours(100)};
  HiddenHubService service{&app, [this] { return clock; }};
};

}  // namespace

TEST_F(HiddenHubs, AddAndRemoveKeepOneLowerCaseList) {
  EXPECT_FALSE(service.isHiddenName("anything", 1));
  EXPECT_FALSE(service.isHiddenAddress("127.0.0.1", 1));
  struct Step {
    int event;
    const char* host;
    std::int32_t port;
    const char* after;
  };
  // The rows build on each other: each starts from the list the row before it left. "MYHUB"
  // therefore meets the stored "myhub:18574" and adds nothing, and removing "B" with port 2 takes
  // out "b:2".
  const Step steps[] = {
      {EVT_HIDDEN_HUB_ADD, "MyHub", 18574, "myhub:18574"},
      {EVT_HIDDEN_HUB_ADD, "MYHUB", 18574, "myhub:18574"},
      {EVT_HIDDEN_HUB_ADD, "", 18574, "myhub:18574"},
      {EVT_HIDDEN_HUB_ADD, "zero", 0, "myhub:18574"},
      {EVT_HIDDEN_HUB_ADD, "b", 2, "myhub:18574,b:2"},
      {EVT_HIDDEN_HUB_ADD, "C", 3, "myhub:18574,b:2,c:3"},
      {EVT_HIDDEN_HUB_REMOVE, "B", 2, "myhub:18574,c:3"},
      {EVT_HIDDEN_HUB_REMOVE, "absent", 9, "myhub:18574,c:3"},
      {EVT_HIDDEN_HUB_REMOVE, "myhub", 18574, "c:3"},
      {EVT_HIDDEN_HUB_REMOVE, "c", 3, ""},
  };
  for (const Step& step : steps) {
    post(step.event, step.host, step.port);
    EXPECT_EQ(stored(), step.after) << step.host;
  }
  post(EVT_HIDDEN_HUB_ADD, "MyHub", 18574);
  EXPECT_TRUE(service.isHiddenName("MYHUB", 18574));
  EXPECT_FALSE(service.isHiddenName("MYHUB", 18575));
  EXPECT_FALSE(service.isHiddenName("hub", 18574));  // whole items only
}

TEST_F(HiddenHubs, AddressesComeFromTheNamesAndFollowChanges) {
  app.configWriteString("/Settings/HiddenHubs", "localhost:18574,127.0.0.2:0,127.0.0.3:x,[::1]:5,::1:6");
  EXPECT_TRUE(service.isHiddenAddress("127.0.0.1", 18574));  // found under another name
  EXPECT_FALSE(service.isHiddenAddress("127.0.0.1", 18575));
  EXPECT_FALSE(service.isHiddenAddress("127.0.0.2", 0));
  // Asks for port 0 because an unreadable port such as "x" could otherwise pass for zero.
  EXPECT_FALSE(service.isHiddenAddress("127.0.0.3", 0));
  EXPECT_FALSE(service.isHiddenName("127.0.0.1", 18574));  // by name it is "localhost"

  // A changed list is resolved again at the next address question.
  post(EVT_HIDDEN_HUB_ADD, "127.0.0.9", 7);
  EXPECT_TRUE(service.isHiddenAddress("127.0.0.9", 7));
  post(EVT_HIDDEN_HUB_REMOVE, "127.0.0.9", 7);
  EXPECT_FALSE(service.isHiddenAddress("127.0.0.9", 7));

  // Edited by hand: seen by name at once, by address only after an hourly refresh mark.
  app.configWriteString("/Settings/HiddenHubs", "127.0.0.8:8");
  EXPECT_TRUE(service.isHiddenName("127.0.0.8", 8));
  clock += std::chrono::minutes(30);
  refresh();
  EXPECT_FALSE(service.isHiddenAddress("127.0.0.8", 8));
  // The last resolution was at the address question before the hand edit. The first refresh comes
  // 30 minutes after it, too early, and this one 61 minutes after it.
  clock += std::chrono::minutes(31);
  refresh();
  EXPECT_TRUE(service.isHiddenAddress("127.0.0.8", 8));
}

TEST_F(HiddenHubs, TheAddressQuestionFromManyThreads) {
  app.configWriteString("/Settings/HiddenHubs", "localhost:1,127.0.0.5:2");
  std::atomic<int> hidden{0};
  std::vector<std::thread> askers;
  for (int t = 0; t < 8; ++t) {
    askers.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        // This item stays in the list while another comes and goes, so every one of the 8 * 200
        // questions must be answered with yes, even in the middle of a change.
        if (service.isHiddenAddress("127.0.0.5", 2)) ++hidden;
        service.isHiddenName("localhost", 1);
      }
    });
  }
  for (int i = 0; i < 50; ++i) {
    post(EVT_HIDDEN_HUB_ADD, "127.0.0.6", 3);  // the main thread changes the list meanwhile
    post(EVT_HIDDEN_HUB_REMOVE, "127.0.0.6", 3);
  }
  // The threads use the counter and the service by reference, so they must end before the total is
  // read and the fixture goes away.
  for (std::thread& asker : askers) asker.join();
  EXPECT_EQ(hidden.load(), 8 * 200);
}
