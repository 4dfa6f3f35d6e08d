// The known-hubs list and what the service reports, through the event bus and a real
// settings file.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/EventBindings.h"
#include "core/EventBus.h"
#include "discovery/ManualLookupService.h"
#include "hub/TCPTransport.h"
#include "testbed/support/StandaloneApplication.h"
#include "testbed/support/TempDir.h"
#include "tests/support/EventLoop.h"

namespace {

// Checks a list of known hubs from both ends: what add, remove, reload and control events leave in
// the settings, and which hubs the service reports back as events. The fixture's handler copies
// each report into a plain record, so the checks don't depend on how long the transport lives.
// Reports travel through the event queue, so a test has to deliver queued events before it looks
// at the records. The last test takes that handler away and checks that unclaimed transports are
// freed.
struct FoundHub {
  wxString host;
  std::int32_t port;
  bool secure;
  wxString address;
};

class KnownHubs : public testing::Test {
 protected:
  void SetUp() override {
    // Drained before binding, so that events left from earlier don't count as reports of this
    // test.
    deliverQueuedEvents();
    bindings.bind(EVT_HUB_FOUND, &KnownHubs::onHubFound, this);
  }
  void TearDown() override {
    if (service) service->unbindEvents();
  }
  // Receives the transports as the connection manager does: it owns them now.
  void onHubFound(wxThreadEvent& event) {
    const auto found = takePayload<EVT_HUB_FOUND>(event);
    if (!found) return;
    const auto& transport = found->transport;
    // Compares with the fixture's pointer, so the service must already be stored there when its
    // reports are delivered.
    EXPECT_EQ(found->lookupService, service.get());
    hubs.push_back({transport->getHost(), transport->getPort(), transport->isSecure(), found->hubAddress});
  }
  // An empty argument leaves the setting as it is, which lets a test write the list beforehand.
  // The delay of an hour keeps the start-up report out of tests that count hubs.
  void startService(const wxString& stored) {
    if (!stored.IsEmpty()) app.configWriteString("/Settings/ManualHubs", stored);
    service = std::make_unique<ManualLookupService>(&app, std::chrono::hours(1));
  }
  void post(int id, const wxString& host, std::int32_t port) {
    HostPortPayload hub;
    hub.host = host;
    hub.port = port;
    postEventWithId(id, hub);
    deliverQueuedEvents();
  }
  wxString stored() { return app.configReadStringValue("/Settings/ManualHubs", "<none>"); }

  TempDir dir;
  StandaloneApplication app{dir.path()};
  EventBindings bindings;
  std::unique_ptr<ManualLookupService> service;
  std::vector<FoundHub> hubs;
};

}  // namespace

TEST_F(KnownHubs, AddingStoresLowerCaseAndReportsTheHubAsTyped) {
  startService("");
  post(EVT_KNOWN_HUB_ADD, "Hub-7.Local", 18574);
  EXPECT_EQ(stored(), "hub-7.local:18574");
  ASSERT_EQ(hubs.size(), 1u);
  EXPECT_EQ(hubs[0].host, "Hub-7.Local");
  EXPECT_EQ(hubs[0].port, 18574);
  EXPECT_TRUE(hubs[0].secure);
  EXPECT_EQ(hubs[0].address, "hub-7.local:18574");

  post(EVT_KNOWN_HUB_ADD, "hub-7.local", 18574);  // already known, in any case
  EXPECT_EQ(hubs.size(), 1u);
  post(EVT_KNOWN_HUB_ADD, "hub-7", 18574);  // a prefix is another hub
  EXPECT_EQ(stored(), "hub-7.local:18574,hub-7:18574");
  // Zero, a negative number and 65536, one above the largest port, must all leave the list alone.
  for (std::int32_t badPort : {0, -1, 65536}) post(EVT_KNOWN_HUB_ADD, "other", badPort);
  EXPECT_EQ(stored(), "hub-7.local:18574,hub-7:18574");
  app.configWriteBool("/General/EncryptAll", false);
  post(EVT_KNOWN_HUB_ADD, "plain", 18575);
  // The three are "Hub-7.Local", "hub-7" and "plain"; the duplicate and the bad ports added no
  // report.
  ASSERT_EQ(hubs.size(), 3u);
  EXPECT_FALSE(hubs[2].secure);
}

TEST_F(KnownHubs, RemovingMatchesWholeItemsIgnoringCase) {
  struct Case {
    const char* before;
    const char* host;
    std::int32_t port;
    const char* after;
  };
  // In "ab:1,b:1" the text "b:1" also occurs inside the first item, so a plain substring search
  // would cut the wrong place. Taking out the middle or last item must leave no stray comma.
  const Case cases[] = {
      {"a:1,b:2,c:3", "b", 2, "a:1,c:3"},
      {"a:1", "a", 1, ""},
      {"a:1,b:2", "B", 2, "a:1"},
      {"a:1,B:2", "b", 2, "a:1"},  // an item written by hand in capitals
      {"ab:1,b:1", "b", 1, "ab:1"},
      {"a:1,b:2", "c", 3, "a:1,b:2"},
  };
  for (const Case& c : cases) {
    app.configWriteString("/Settings/ManualHubs", c.before);
    startService("");
    post(EVT_KNOWN_HUB_REMOVE, c.host, c.port);
    EXPECT_EQ(stored(), c.after) << c.before << " less " << c.host;
    // The next round constructs its new service before the old one is destroyed, so without this
    // both would handle events for a moment.
    service->unbindEvents();
  }
  // Every hub that was added can be removed again.
  app.configWriteString("/Settings/ManualHubs", "");
  startService("");
  post(EVT_KNOWN_HUB_ADD, "MiXeD.Hub", 18574);
  post(EVT_KNOWN_HUB_REMOVE, "mixed.hub", 18574);
  EXPECT_EQ(stored(), "");
}

TEST_F(KnownHubs, ReloadReportsEveryUsableItemAsStored) {
  // Two of the seven items are usable. The others are empty, have no colon, or have a port that is
  // no number or is far too large. The port follows the last colon, so "fe80::1:18575" gives host
  // "fe80::1" and port 18575.
  startService("hub:18574,,fe80::1:18575,ABCDEFGHIJKLMNOPQRSTUV,box:x,plain,big:99999999999");
  service->reloadKnownHubs();
  deliverQueuedEvents();
  ASSERT_EQ(hubs.size(), 2u);
  EXPECT_EQ(hubs[0].host, "hub");
  EXPECT_EQ(hubs[0].port, 18574);
  EXPECT_EQ(hubs[0].address, "hub:18574");
  EXPECT_EQ(hubs[1].host, "fe80::1");
  EXPECT_EQ(hubs[1].port, 18575);
  EXPECT_EQ(hubs[1].address, "fe80::1:18575");
}

TEST_F(KnownHubs, StateControlAndTheFirstReport) {
  app.configWriteString("/Settings/ManualHubs", "hub:1");
  // Built here rather than through the helper, because a delay of zero lets the start-up report
  // arrive within the test.
  service = std::make_unique<ManualLookupService>(&app, std::chrono::milliseconds(0));
  EXPECT_TRUE(deliverEventsUntil([&] { return hubs.size() == 1; }));  // the start-up report

  int reachedLater = 0;
  struct Counter {
    int* count;
    void handle(wxThreadEvent& event) {
      ++*count;
      // Skipping passes the event on to the service's own handler; without it no row could produce
      // a report.
      event.Skip();
    }
    EventBindings bindings;
  } counter{&reachedLater, {}};
  counter.bindings.bind(EVT_LOOKUP_CONTROL, &Counter::handle, &counter);  // runs first, passes on

  struct Case {
    const char* name;
    std::int32_t state;
    std::size_t reports;
  };
  // State 0 reports only under the exact name "Manual", so "manual" gets nothing, while state 2
  // reports here with an empty name. States 1 and 3 report nothing.
  const Case cases[] = {{"Bonjour SSL", 0, 0}, {"Manual", 1, 0}, {"", 3, 0}, {"Manual", 0, 1}, {"", 2, 1}, {"manual", 0, 0}};
  for (const Case& c : cases) {
    hubs.clear();
    LookupStateControlEvent control;
    control.serviceName = c.name;
    control.state = c.state;
    postEvent<EVT_LOOKUP_CONTROL>(control);
    deliverQueuedEvents();
    EXPECT_EQ(hubs.size(), c.reports) << c.name << "/" << c.state;
  }
  EXPECT_EQ(reachedLater, 6);
}

// A report can reach no owner: the service reloads before the connection manager binds, or
// after it is gone. The transport must go with the event rather than leak.
TEST_F(KnownHubs, AReportNobodyTakesFreesItsTransport) {
  // Removes the fixture's handler, so that nobody takes ownership of the transports.
  bindings.unbindAll();
  struct Watcher {
    // Weak pointers watch the transports without keeping them alive, which shared ones would do
    // and so defeat the check.
    std::vector<std::weak_ptr<TCPTransport>> seen;
    void handle(wxThreadEvent& event) {
      // The payload lives only as long as this statement, so the watcher holds no strong reference
      // when it skips the event.
      if (const auto found = takePayload<EVT_HUB_FOUND>(event)) seen.push_back(found->transport);
      event.Skip();
    }
    EventBindings bindings;
  } watcher;
  watcher.bindings.bind(EVT_HUB_FOUND, &Watcher::handle, &watcher);
  startService("hub:18574,other:18575");
  service->reloadKnownHubs();
  deliverQueuedEvents();
  ASSERT_EQ(watcher.seen.size(), 2u);
  // By now the events have been delivered and destroyed, so a transport still alive here would
  // have leaked.
  for (const auto& transport : watcher.seen) EXPECT_TRUE(transport.expired());
}
