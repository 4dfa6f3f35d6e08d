// The front end's forwarders against a scripted service: each request event leaves as
// "EVT," and its payload's XML with the event's id; the handlers bound before them still
// run for the requests without a value and not for the others; an event without its id's
// payload class stays at home; a change the service's settings refuse is recorded as the
// desktop's own settings record a refusal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/ConfigStore.h"
#include "core/EventBindings.h"
#include "core/EventBus.h"
#include "core/SettingsRefusalWatch.h"
#include "gui/PayloadForwarders.h"
#include "testbed/support/TempDir.h"
#include "tests/support/EventLoop.h"
#include "tests/support/RecordingLog.h"
#include "tests/support/ScriptedService.h"

namespace {

// A handler bound before the forwarders, as an engine's would be.
class EarlierHandler {
 public:
  explicit EarlierHandler(int id) { bindings.bind(id, &EarlierHandler::handle, this); }
  int calls = 0;

 private:
  void handle(wxThreadEvent&) { ++calls; }
  EventBindings bindings;
};

int requestsSent(const std::string& record) {
  int count = 0;
  for (std::size_t at = 0; (at = record.find("EVT,", at)) != std::string::npos; ++at) ++count;
  return count;
}

class Forwarders : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("RMXU_PRIVATE_TMP")) GTEST_SKIP() << "run through tests/support/in_private_tmp.sh";
  }
};

TEST_F(Forwarders, EachRequestLeavesWithItsPayloadAndId) {
  ScriptedService service("*\tOK\n");
  PayloadForwarders forwarders;
  forwarders.bind();
  QualifiedAddressPayload stop;
  stop.address = 7;
  stop.connectionId = 2;
  AddressConnIdStringPayload password;
  password.address = 1001;
  password.connectionId = 3;
  password.string = "s3cret";
  HostPortPayload hidden;
  hidden.host = "10.0.0.9";
  hidden.port = 18574;
  postEvent<EVT_STOP_USING_DEVICE>(stop);
  postEvent<EVT_SAVE_DEVICE_PASSWORD>(password);
  postEvent<EVT_HIDDEN_HUB_ADD>(hidden);
  postEvent<EVT_REFRESH_HUBS>(EmptyPayload());
  deliverQueuedEvents();
  const std::string expected = std::string(("EVT," + stop.serialize(64)).utf8_str()) + "\n" +
                               std::string(("EVT," + password.serialize(89)).utf8_str()) + "\n" +
                               std::string(("EVT," + hidden.serialize(110)).utf8_str()) + "\n" +
                               std::string(("EVT," + EmptyPayload().serialize(108)).utf8_str()) + "\n";
  EXPECT_EQ(service.record(), expected);
  EXPECT_NE(expected.find("<QualifiedAddressPayload eventId=\"64\""), std::string::npos);
}

TEST_F(Forwarders, OnlyRequestsWithoutAValueArePassedOn) {
  ScriptedService service("*\tOK\n");
  EarlierHandler refresh(EVT_REFRESH_HUBS);
  EarlierHandler clearLog(EVT_CLEAR_LOG);
  EarlierHandler use(EVT_USE_GROUP);
  PayloadForwarders forwarders;
  forwarders.bind();
  postEvent<EVT_REFRESH_HUBS>(EmptyPayload());
  postEvent<EVT_CLEAR_LOG>(EmptyPayload());
  postEvent<EVT_USE_GROUP>(QualifiedGroupPayload());
  deliverQueuedEvents();
  EXPECT_EQ(refresh.calls, 1);
  EXPECT_EQ(clearLog.calls, 1);
  EXPECT_EQ(use.calls, 0);
  EXPECT_EQ(requestsSent(service.record()), 3) << service.record();
}

TEST_F(Forwarders, AnEventWithoutItsPayloadClassStaysAtHome) {
  ScriptedService service("*\tOK\n");
  PayloadForwarders forwarders;
  forwarders.bind();
  postEventWithId(EVT_USE_DEVICE, QualifiedGroupPayload());
  postEvent<EVT_REFRESH_HUBS>();
  deliverQueuedEvents();
  EXPECT_EQ(service.record(), "");
}

TEST_F(Forwarders, ARefusedOrFailedRequestIsDroppedAndTheNextGoesOut) {
  ScriptedService service("*\tERROR:XML load failed\n");
  PayloadForwarders forwarders;
  forwarders.bind();
  QualifiedGroupPayload group;
  group.group = 1;
  group.connectionId = 1;
  postEvent<EVT_USE_GROUP>(group);
  postEvent<EVT_STOP_USING_GROUP>(group);
  deliverQueuedEvents();
  service.end();
  postEvent<EVT_USE_GROUP>(group);
  deliverQueuedEvents();
  EXPECT_EQ(requestsSent(service.record()), 2) << service.record();
}

// A known hub the service's full disk refused reads in the front end's log as the desktop's
// own settings would have put it: the error, in the same words. A refusal of a request that
// writes no setting keeps its warning.
TEST_F(Forwarders, ARefusedSettingIsRecordedAsTheDesktopsOwnSettingsRecordIt) {
  TempDir directory;
  RecordingLog log;
  ConfigStore local(directory.file("gone/rmxu.ini"));
  const SettingsWrite localRefusal = local.writeString("/Settings/ManualHubs", "127.0.0.1:18999");
  ASSERT_FALSE(localRefusal);
  ASSERT_FALSE(log.records.empty());
  const RecordingLog::Record localRecord = log.records.back();
  log.records.clear();

  HostPortPayload known;
  known.host = "127.0.0.1";
  known.port = 18999;
  QualifiedGroupPayload group;
  group.group = 1;
  group.connectionId = 1;
  // The answers in turn: the service's settings refusal, then its refusal of the XML.
  ScriptedService service(
      std::string(("*\tERROR: " + localRefusal.reason() + "\n*\tERROR:XML load failed\n").utf8_str()));
  PayloadForwarders forwarders;
  forwarders.bind();
  SettingsRefusalWatch watch;
  postEvent<EVT_KNOWN_HUB_ADD>(known);
  postEvent<EVT_USE_GROUP>(group);
  deliverQueuedEvents();
  ASSERT_EQ(log.records.size(), 2u) << service.record();
  EXPECT_EQ(log.records[0].level, localRecord.level);
  EXPECT_EQ(log.records[0].message, localRecord.message);
  EXPECT_EQ(watch.outcome().reason(), localRefusal.reason());
  EXPECT_EQ(log.records[1].level, wxLOG_Warning);
  EXPECT_EQ(log.records[1].message,
            "The service refused the request of event 65: ERROR:XML load failed");
}

}  // namespace
