// The front end's requests and poll against a scripted service on the real socket path (in
// the private /tmp of in_private_tmp.sh): successive states, a service that stops, dies or
// stalls, answers that are late, too long or not XML; and the time limit of one operation.
// What the poll hands on is recorded, without a display.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/app.h>

#include "core/EventBus.h"
#include "core/SettingsRefusalWatch.h"
#include "gui/PayloadForwarders.h"
#include "gui/RemoteSettingsStore.h"
#include "gui/ServiceGUIApplication.h"
#include "gui/ServicePoller.h"
#include "gui/ServiceRequest.h"
#include "tests/support/ChildProcesses.h"
#include "tests/support/RecordingLog.h"
#include "tests/support/RecordingStateSink.h"
#include "tests/support/ScriptedService.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kPeriod = 50ms;
constexpr auto kPollLimit = 1000ms;
// A long state is late only on a very busy machine.
constexpr auto kLongStateLimit = 20000ms;

const std::string kStateA =
    "<state>\\n<server>\\n<connection connectionId=\"1\" state=\"1\" serverName=\"A\"/>\\n"
    "<device connectionId=\"1\" address=\"1001\" state=\"1\"/>\\n</server>\\n</state>\\n";
const std::string kStateB =
    "<state>\\n<server>\\n<connection connectionId=\"1\" state=\"1\" serverName=\"A\"/>\\n"
    "<device connectionId=\"1\" address=\"1001\" state=\"2\"/>\\n</server>\\n</state>\\n";

class Poll : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("RMXU_PRIVATE_TMP")) GTEST_SKIP() << "run through tests/support/in_private_tmp.sh";
  }
  void startPolling(std::chrono::milliseconds limit = kPollLimit) {
    poller = std::make_unique<ServicePoller>(sink, kPeriod, limit);
    ASSERT_TRUE(poller->start());
  }
  bool idsReach(std::size_t count) {
    return e2e::waitUntil([&] { return sink->ids().size() >= count; });
  }

  std::shared_ptr<RecordingStateSink> sink = std::make_shared<RecordingStateSink>();
  std::unique_ptr<ServicePoller> poller;
};

TEST_F(Poll, SuccessiveStatesHandOnOnlyWhatChanged) {
  ScriptedService service("GET FULL STATE\t" + kStateA + "\nGET FULL STATE\t" + kStateA +
                          "\nGET FULL STATE\t" + kStateB + "\n");
  startPolling();
  ASSERT_TRUE(e2e::waitUntil([&] { return service.requestsOf("GET FULL STATE") >= 5; }));
  poller->stop(ServicePoller::kDefaultStopWait);
  const auto items = sink->take();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].id, 14);
  EXPECT_EQ(items[1].device.state, 1);
  EXPECT_EQ(items[2].id, 15);
  EXPECT_EQ(items[2].device.state, 2);
}

TEST_F(Poll, AStoppingOrGoneServiceAsksForTheEndAtEveryPoll) {
  {
    ScriptedService stopping("GET FULL STATE\tFAILED\n");
    startPolling();
    ASSERT_TRUE(idsReach(2));
    poller->stop(ServicePoller::kDefaultStopWait);
  }
  for (int id : sink->ids()) EXPECT_EQ(id, 33);
  sink->take();
  // Nothing listens at all.
  startPolling();
  ASSERT_TRUE(idsReach(2));
  poller->stop(ServicePoller::kDefaultStopWait);
  for (int id : sink->ids()) EXPECT_EQ(id, 33);
}

TEST_F(Poll, AServiceThatDiesBetweenPollsIsSeenAtTheNext) {
  ScriptedService service("GET FULL STATE\t" + kStateA + "\nGET FULL STATE\t<exit>\n");
  startPolling();
  ASSERT_TRUE(idsReach(3));
  poller->stop(ServicePoller::kDefaultStopWait);
  const auto ids = sink->ids();
  EXPECT_EQ(ids[0], 14);
  EXPECT_EQ(ids[1], 15);
  EXPECT_EQ(ids[2], 33);
}

TEST_F(Poll, LateStatesChangeNothingAndThePollGoesOn) {
  for (const char* answer : {"<hold>", "ERROR: Manager did not answer in time"}) {
    ScriptedService service(std::string("GET FULL STATE\t") + answer + "\n");
    startPolling();
    ASSERT_TRUE(e2e::waitUntil([&] { return service.requestsOf("GET FULL STATE") >= 2; })) << answer;
    // A poll stalled on the service holds the stop up no longer than the stop's own wait.
    poller->stop(ServicePoller::kDefaultStopWait);
    EXPECT_EQ(sink->ids(), std::vector<int>{}) << answer;
  }
}

TEST_F(Poll, AStateThatIsNotXmlIsReportedOnceAndThePollEnds) {
  struct Case {
    std::string answer;
    wxString message;
  };
  const Case cases[] = {
      {"<state><server>", "Parsing polling xml failed (<state><server>)"},
      // The empty answer of a service that still listens.
      {"", "Parsing polling xml failed ()"},
  };
  for (const Case& c : cases) {
    ScriptedService service("GET FULL STATE\t" + kStateA + "\nGET FULL STATE\t" + c.answer + "\n");
    startPolling();
    ASSERT_TRUE(idsReach(3));
    // A few periods more: no further poll.
    const int polls = service.requestsOf("GET FULL STATE");
    EXPECT_FALSE(e2e::waitUntil([&] { return service.requestsOf("GET FULL STATE") > polls; }, 10 * kPeriod));
    poller->stop(ServicePoller::kDefaultStopWait);
    const auto items = sink->take();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[2].id, 32);
    EXPECT_EQ(items[2].message, c.message);
  }
}

// The state of some 2,000 devices passes 1 MiB: the poll still reads it, and hands on what
// changed from one such state to the next.
TEST_F(Poll, AStateOverOneMebibyteIsReadAndFollowed) {
  const auto state = [](int changedState) {
    std::string text = "<state>\\n<server>\\n<connection connectionId=\"1\" state=\"1\" serverName=\"A\"/>\\n";
    for (int address = 1; address <= 2048; ++address) {
      text += "<device connectionId=\"1\" address=\"" + std::to_string(address) + "\" state=\"" +
              std::to_string(address == 2048 ? changedState : 1) + "\" product=\"" +
              std::string(600, 'p') + "\"/>\\n";
    }
    return text + "</server>\\n</state>\\n";
  };
  const std::string first = state(1);
  ASSERT_GT(first.size(), 1048576u);
  ScriptedService service("GET FULL STATE\t" + first + "\nGET FULL STATE\t" + state(2) + "\n");
  startPolling(kLongStateLimit);
  ASSERT_TRUE(idsReach(2050));
  poller->stop(ServicePoller::kDefaultStopWait);
  const auto items = sink->take();
  ASSERT_EQ(items.size(), 2050u);
  EXPECT_EQ(items[0].id, 14);
  EXPECT_EQ(items[2048].device.address, 2048u);
  EXPECT_EQ(items[2049].id, 15);
  EXPECT_EQ(items[2049].device.address, 2048u);
  EXPECT_EQ(items[2049].device.state, 2);
}

// A state that cannot be read even so ends the front end, as a service that is gone does,
// rather than leave the window showing an old state for good.
TEST_F(Poll, AStateOverItsBoundEndsTheFrontEnd) {
  ScriptedService service("GET FULL STATE\t" + kStateA + "\nGET FULL STATE\t<fill 16777217>\n");
  startPolling(kLongStateLimit);
  ASSERT_TRUE(idsReach(4));
  poller->stop(ServicePoller::kDefaultStopWait);
  const auto ids = sink->ids();
  EXPECT_EQ(ids[0], 14);
  EXPECT_EQ(ids[1], 15);
  EXPECT_EQ(ids[2], 33);
  EXPECT_EQ(ids[3], 33);
}

TEST(ServiceOperations, ALateOrRelayedAnswerIsAFailureNeverAValue) {
  if (!std::getenv("RMXU_PRIVATE_TMP")) GTEST_SKIP() << "run through tests/support/in_private_tmp.sh";
  {
    ScriptedService service(
        "STALL\t<hold>\nCONFIG_READ_STRING,/Settings/ClientId,\tERROR: Manager did not answer in time\n"
        "CONFIG_READ_STRING,/Settings/ClientId\tERROR: Manager did not answer in time\n");
    // Without its limit the request would wait for ever.
    EXPECT_EQ(askService("STALL", 300ms), std::nullopt);
    RemoteSettingsStore settings;
    EXPECT_EQ(settings.readStringValue("/Settings/ClientId", ""), "");
    wxString kept = "kept";
    EXPECT_FALSE(settings.readString("/Settings/ClientId", kept));
    EXPECT_EQ(kept, "kept");
  }
  EXPECT_EQ(askService("VERSION", 300ms), std::nullopt);
}

TEST(ServiceOperations, WithoutAnAnswerTheFrontEndGivesFailureResultsNeverTheDefaults) {
  if (!std::getenv("RMXU_PRIVATE_TMP")) GTEST_SKIP() << "run through tests/support/in_private_tmp.sh";
  // Nothing listening, then a service whose main thread takes no request in time.
  const char* const scripts[] = {nullptr, "*\tERROR: Manager did not answer in time\n"};
  for (const char* script : scripts) {
    std::unique_ptr<ScriptedService> service;
    if (script) service = std::make_unique<ScriptedService>(script);
    // The front end is the process's application object while it lives.
    wxAppConsole* const testApplication = wxApp::GetInstance();
    {
      ServiceGUIApplication frontEnd;
      Application& application = frontEnd;
      const char* const why = script ? "late" : "nothing listens";
      EXPECT_FALSE(application.configReadBool("/General/AutoFind", true)) << why;
      EXPECT_EQ(application.configReadIntMin("/General/AutoRefreshLookupPeriod", 40, 30), 30) << why;
      EXPECT_EQ(application.configReadLongMin("/General/BonjourLookupTimeout", 8, 4), 4) << why;
      EXPECT_EQ(application.configReadIntMin("/Transport/Offset", 5, -2), 0) << why;
      EXPECT_EQ(application.configReadIntValue("/Transport/KeepAlivePeriod", 3), 0) << why;
      EXPECT_EQ(application.configReadStringValue("/General/Language", "EN-US"), "") << why;
      EXPECT_FALSE(application.configWriteString("/Settings/ClientId", "desk-1")) << why;
      EXPECT_EQ(application.certList("rmxucerts"), "") << why;
      EXPECT_EQ(application.showLog(), "") << why;
    }
    wxApp::SetInstance(testApplication);
  }
}

// The front end is the process's application object while it lives: made before it, this puts
// the test's own back when the scope ends, however the test ends.
class TestApplicationRestorer {
 public:
  ~TestApplicationRestorer() { wxApp::SetInstance(testApplication); }

 private:
  wxAppConsole* const testApplication = wxApp::GetInstance();
};

// Every request of the front end that may change a setting, made as its callers make it: the
// settings operations, the forwarded changes whose handlers write one, and the switches the
// service flips. `request` is what the service receives.
struct SettingsChange {
  wxString request;
  std::function<void(Application&)> make;
};

template <class Payload>
SettingsChange forwarded(int id, const Payload& payload) {
  return {"EVT," + payload.serialize(id), [id, payload](Application&) { deliverEventWithId(id, payload); }};
}

std::vector<SettingsChange> everySettingsChange() {
  HostPortPayload hub;
  hub.host = "10.0.0.9";
  hub.port = 18574;
  RenameServerPayload hubName;
  hubName.hostnameColonPort = "Lab-HUB1";
  hubName.serverName = "Bench hub";
  AddressConnIdStringPayload name;
  name.address = 5;
  name.connectionId = 1;
  name.string = "Front scanner";
  AddressConnIdStringPayload forget;  // no password: the saved one is forgotten
  forget.address = 5;
  forget.connectionId = 1;
  ToggleAutoUsePayload hubRule;
  hubRule.serverSerial = "HUB1";
  hubRule.serverName = "Lab-HUB1";
  hubRule.connectionId = 1;
  ToggleAutoUseGroupPayload groupRule;
  groupRule.serverSerial = "HUB1";
  groupRule.serverName = "Lab-HUB1";
  groupRule.group = 3;
  groupRule.connectionId = 1;
  return {
      {"CONFIG_WRITE_STRING,/Settings/ClientId,desk-1",
       [](Application& app) { app.configWriteString("/Settings/ClientId", "desk-1"); }},
      {"CONFIG_WRITE_BOOL,/General/AutoMinimize,1",
       [](Application& app) { app.configWriteBool("/General/AutoMinimize", true); }},
      {"CONFIG_WRITE_INT,/Transport/KeepAlivePeriod,7,1",
       [](Application& app) { app.configWriteInt("/Transport/KeepAlivePeriod", 7, true); }},
      {"CONFIG_RESET", [](Application& app) { app.configReset(); }},
      forwarded(EVT_KNOWN_HUB_ADD, hub),
      forwarded(EVT_KNOWN_HUB_REMOVE, hub),
      forwarded(EVT_HIDDEN_HUB_ADD, hub),
      forwarded(EVT_HIDDEN_HUB_REMOVE, hub),
      forwarded(EVT_RENAME_HUB, hubName),
      forwarded(EVT_SET_DEVICE_NICKNAME, name),
      forwarded(EVT_SET_GROUP_NICKNAME, name),
      forwarded(EVT_SAVE_DEVICE_PASSWORD, forget),
      forwarded(EVT_TOGGLE_AUTO_USE, hubRule),
      forwarded(EVT_TOGGLE_AUTO_USE_GROUP, groupRule),
      {"AUTOFIND", [](Application&) { deliverEvent<EVT_AUTOFIND_CHANGED>(); }},
      {"AUTOFIND IPV6", [](Application&) { deliverEvent<EVT_AUTOFIND_IPV6_CHANGED>(); }},
      {"USEALLHUBADDRS", [](Application&) { deliverEvent<EVT_USE_ALL_HUB_ADDRESSES_CHANGED>(); }},
      {"AUTOCONNECT ALL", [](Application&) { deliverEvent<EVT_AUTOCONNECT_ALL_CHANGED>(); }},
  };
}

// The front end takes a change for stored only when the service answers "OK". Its refusal,
// and no answer at all, are the change's failure, recorded as a refusal of the desktop's own
// settings is (an error of the reason alone, kept by the thread's refusal watch), so that a
// person learns of it whether the engine runs in the program or in the service, and a dialog
// that handed its change over shows it as not made. The settings of a service on a full disk
// refuse each in turn; then the service is gone.
TEST(ServiceOperations, AWriteTheServiceRefusesIsNotTakenForStored) {
  if (!std::getenv("RMXU_PRIVATE_TMP")) {
    GTEST_SKIP() << "run through tests/support/in_private_tmp.sh";
  }
  const std::string reason =
      "Cannot write the settings file /home/desk/.Remoxa/rmxu.ini: No space left on device";
  auto service = std::make_unique<ScriptedService>("*\tERROR: " + reason + "\n");
  {
    const TestApplicationRestorer restorer;
    ServiceGUIApplication frontEnd;
    Application& application = frontEnd;
    PayloadForwarders forwarders;
    forwarders.bind();
    const std::vector<SettingsChange> changes = everySettingsChange();
    std::string sent;
    for (const SettingsChange& change : changes) {
      SCOPED_TRACE(change.request);
      RecordingLog log;
      SettingsRefusalWatch watch;
      change.make(application);
      EXPECT_EQ(watch.outcome().reason(), wxString::FromUTF8(reason));
      EXPECT_EQ(log.records.size(), 1u);
      EXPECT_TRUE(log.has(wxString::FromUTF8(reason)));
      EXPECT_TRUE(log.records.empty() || log.records.back().level == wxLOG_Error);
      sent += std::string(change.request.utf8_str()) + "\n";
    }
    EXPECT_EQ(service->record(), sent);

    // No answer: the front end cannot tell a change that was stored from one that was not.
    service->end();
    for (const SettingsChange& change : changes) {
      SCOPED_TRACE(change.request);
      RecordingLog log;
      SettingsRefusalWatch watch;
      change.make(application);
      const wxString word = change.request.BeforeFirst(',');
      EXPECT_TRUE(watch.outcome().reason().StartsWith("The service did not answer \"" + word + "\": "))
          << watch.outcome().reason();
      EXPECT_EQ(log.records.size(), 1u);
      EXPECT_TRUE(log.records.empty() || (log.records.back().level == wxLOG_Error &&
                                          log.records.back().message == watch.outcome().reason()));
    }

    // A write is the operation's failure with the reason; a bare "ERROR" is a refusal too, and
    // only "OK" is stored.
    service = std::make_unique<ScriptedService>(
        "CONFIG_WRITE_STRING,/Settings/ClientId,desk-1\tERROR: " + reason +
        "\nCONFIG_WRITE_BOOL,/General/AutoFind,0\tERROR\n*\tOK\n");
    RecordingLog log;
    const SettingsWrite refused = application.configWriteString("/Settings/ClientId", "desk-1");
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.reason(), wxString::FromUTF8(reason));
    EXPECT_FALSE(application.configWriteBool("/General/AutoFind", false));
    EXPECT_EQ(log.records.size(), 2u);
    EXPECT_TRUE(log.has("ERROR"));
    EXPECT_TRUE(application.configWriteInt("/Transport/KeepAlivePeriod", 7, true));
    EXPECT_TRUE(application.configWriteString("/Settings/ClientId", "desk-2"));
    SettingsRefusalWatch watch;
    deliverEvent<EVT_AUTOFIND_CHANGED>();
    deliverEventWithId(EVT_KNOWN_HUB_ADD, HostPortPayload());
    EXPECT_TRUE(watch.outcome());
    EXPECT_EQ(log.records.size(), 2u);
  }
}

}  // namespace
