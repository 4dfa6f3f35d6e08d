// A started in-process engine answering its events, and its two ways to end: the exit
// chain and plain destruction. Run in a network namespace of its own: with auto-find on,
// the engine's multicast lookup starts at once and must not reach the machine's network.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "EventRecorder.h"
#include "tests/support/FakeClientDriver.h"
#include "core/PasswordRequest.h"
#include "engine/LocalApplication.h"
#include "testbed/support/TempDir.h"
#include "tests/support/EventLoop.h"
#include "tests/support/IdleCommandServer.h"
#include "tests/support/ScopedEnv.h"

namespace {

// Drives a started engine through posted events and checks what comes out: lookup controls and log
// items caught by recorders, the settings file on disk, and the engine's own state. The fixture
// drains the engine's start-up events before it attaches the recorders, so they hold only what a
// test causes. After that a test posts an event, runs the queue, and compares. Recorders have to
// be gone before the engine, both between engines in one test and at the end.
constexpr std::int32_t kLookupStart = 0;
constexpr std::int32_t kLookupStop = 1;

using LookupControls = std::vector<std::pair<wxString, std::int32_t>>;

class StartedEngine : public testing::Test {
 protected:
  // The settings file starts with `seed`; `adjust` changes the engine's parts first.
  void startWith(const wxString& seed,
                 const std::function<void(LocalApplication::Parts&)>& adjust = {}) {
    // Events left by an earlier engine would otherwise reach the handlers of the new one.
    deliverQueuedEvents();
    // With an empty seed nothing is written, so a file already in the directory stays as it is.
    if (!seed.empty()) TempDir::write(iniPath(), seed);
    CommandLine line;
    line.configPath = iniPath();
    line.logTarget = "MemoryLog";
    LocalApplication::Parts parts;
    parts.checkDriver = [] { return true; };
    parts.commandServer = [](LocalApplication&) { return std::make_unique<IdleCommandServer>(); };
    // Runs after the defaults are set, so a test can replace them, and before the engine is built
    // from the parts.
    if (adjust) adjust(parts);
    engine = std::make_unique<LocalApplication>(parts);
    engine->useCommandLine(line);
    engine->runningAsService = true;
    ASSERT_TRUE(engine->start());
    ASSERT_NE(engine->connectionManager, nullptr);
    // With auto-find on, starting posts lookup controls too; they are delivered here, before a
    // recorder exists to count them.
    deliverQueuedEvents();
    controls = std::make_unique<EventRecorder<EVT_LOOKUP_CONTROL>>();
    logItems = std::make_unique<EventRecorder<EVT_LOG_ITEM>>();
  }

  // Delivers the event and what its handler posts, then the lookup controls posted.
  LookupControls deliver() {
    // Only the controls are cleared. Log items pile up from the start of the engine, so logged()
    // searches all of them.
    controls->payloads.clear();
    deliverQueuedEvents();
    LookupControls posted;
    for (const LookupStateControlEvent& control : controls->payloads) {
      posted.emplace_back(control.serviceName, control.state);
    }
    return posted;
  }

  // Posts a key-password request as the hub link does and delivers it; the exchange as the
  // engine left it.
  std::shared_ptr<PasswordExchange> askKeyPassword() {
    GetPasswordPayload request;
    request.prompt = "Password for client.key";
    // The event carries a pointer to this exchange, so the answer the engine writes is visible
    // through the one returned.
    request.exchange = std::make_shared<PasswordExchange>();
    postEvent<EVT_GET_SSL_PASSWORD>(request);
    deliver();
    return request.exchange;
  }

  // Compares the whole message, not a part of it.
  bool logged(const wxString& text) const {
    for (const LogItemEvent& item : logItems->payloads) {
      if (item.message == text) return true;
    }
    return false;
  }

  wxString iniPath() const { return directory.file("rmxu.ini"); }
  wxString onDisk() const { return TempDir::read(iniPath()); }

  // Declared first because the members below take their paths from it; destruction in reverse
  // order removes it last.
  TempDir directory;
  const ScopedEnv home{"HOME", directory.path().utf8_str()};
  // The recorders go before the engine, which takes its log target with it.
  std::unique_ptr<LocalApplication> engine;
  std::unique_ptr<EventRecorder<EVT_LOOKUP_CONTROL>> controls;
  std::unique_ptr<EventRecorder<EVT_LOG_ITEM>> logItems;
};

}  // namespace

TEST_F(StartedEngine, AutoFindFlipsAndStartsOrStopsBothMulticastLookups) {
  // The cases share one directory, so the empty seed must come first: later it would find the file
  // of the case before. A missing key counts as on, which is why the first case flips to 0 and
  // stops the lookups.
  const struct {
    wxString seed;
    wxString stored;
    std::int32_t state;
  } cases[] = {
      {"", "AutoFind=0", kLookupStop},
      {"[General]\nAutoFind=0\n", "AutoFind=1", kLookupStart},
      {"[General]\nAutoFind=1\n", "AutoFind=0", kLookupStop},
  };
  for (const auto& c : cases) {
    startWith(c.seed);
    postEvent<EVT_AUTOFIND_CHANGED>();
    EXPECT_EQ(deliver(), (LookupControls{{"Bonjour", c.state}, {"Bonjour SSL", c.state}}))
        << c.seed;
    EXPECT_TRUE(onDisk().Contains(c.stored)) << c.seed;
    // Without these resets, startWith() would build the next engine while the old one still lived,
    // since the assignment destroys the old one last.
    controls.reset();
    logItems.reset();
    engine.reset();
  }
}

// Unlike the flip, this event gives the same result when repeated: the second round starts from
// off and still posts both stops.
TEST_F(StartedEngine, AutoFindOffStoresOffAndStopsBothLookupsEveryTime) {
  startWith("[General]\nAutoFind=0\n");
  for (int round = 0; round < 2; ++round) {
    postEvent<EVT_AUTOFIND_OFF>();
    EXPECT_EQ(deliver(), (LookupControls{{"Bonjour", kLookupStop}, {"Bonjour SSL", kLookupStop}}));
    // The fallback is true, so a missing key would fail here.
    EXPECT_FALSE(engine->configReadBool("/General/AutoFind", true));
    EXPECT_TRUE(onDisk().Contains("AutoFind=0"));
  }
}

TEST_F(StartedEngine, LookupSettingsFlipFromTheirDefaultsWithoutTouchingTheLookups) {
  startWith("[General]\nAutoFind=0\n");
  const struct {
    void (*post)();
    wxString key;
    bool defaultValue;
  } flags[] = {
      {[] { postEvent<EVT_AUTOFIND_IPV6_CHANGED>(); }, "BonjourIPv6", true},
      {[] { postEvent<EVT_USE_ALL_HUB_ADDRESSES_CHANGED>(); }, "UseAllHubAddresses", false},
  };
  for (const auto& flag : flags) {
    // The key is absent at first, so the first event must store the opposite of the default and
    // the second the default again: BonjourIPv6 goes to 0, then to 1.
    for (const bool expected : {!flag.defaultValue, flag.defaultValue}) {
      flag.post();
      EXPECT_EQ(deliver(), LookupControls{}) << flag.key;
      // The fallback is the wrong value on purpose: only a stored key can pass.
      EXPECT_EQ(engine->configReadBool("/General/" + flag.key, !expected), expected) << flag.key;
      EXPECT_TRUE(onDisk().Contains(flag.key + (expected ? "=1" : "=0"))) << flag.key;
    }
  }
}

// State carries over from step to step. "traceMsgs=1" is expected true after ON but false after
// off, which shows that it changes nothing; "on " with its trailing space is ignored likewise.
TEST_F(StartedEngine, TraceMessagesFollowOnlyTheTwoWordsInAnyCase) {
  startWith("[General]\nAutoFind=0\n");
  const struct {
    const char* text;
    bool expected;
  } steps[] = {
      {"traceMsgs=ON", true},   {"traceMsgs=1", true},    {"TRACEMSGS=off", false},
      {"traceMsgs=1", false},   {"traceMsgs=on ", false}, {"tracemsgs=On", true},
      {"traceMsgs=off", false},
  };
  for (const auto& step : steps) {
    postEventText<EVT_SET_TRACE_MESSAGES>(step.text);
    deliver();
    EXPECT_EQ(engine->traceMessages.load(), step.expected) << step.text;
  }
}

TEST_F(StartedEngine, APasswordRequestGetsTheEmptyAnswerAtOnce) {
  startWith("[General]\nAutoFind=0\n");
  const auto exchange = askKeyPassword();
  // The exchange is shared between the asker and the engine, so its fields are read under its
  // mutex.
  std::lock_guard<std::mutex> lock(exchange->mutex);
  EXPECT_TRUE(exchange->done);
  EXPECT_EQ(exchange->answer, "");
  EXPECT_TRUE(logged("Unable to get password with no GUI"));
}

TEST_F(StartedEngine, APasswordRequestIsAnsweredByTheProgramsOwnQuestion) {
  std::vector<wxString> asked;
  startWith("[General]\nAutoFind=0\n", [&](LocalApplication::Parts& parts) {
    parts.askKeyPassword = [&](const wxString& prompt) {
      asked.push_back(prompt);
      // The prompt is already counted here, so the first question gets "key secret" and the second
      // an empty answer.
      return wxString(asked.size() == 1 ? "key secret" : "");
    };
  });
  for (const char* expected : {"key secret", ""}) {
    const auto exchange = askKeyPassword();
    std::lock_guard<std::mutex> lock(exchange->mutex);
    EXPECT_TRUE(exchange->done) << "a declined question releases the asker too";
    EXPECT_EQ(exchange->answer, expected);
  }
  EXPECT_EQ(asked, (std::vector<wxString>{"Password for client.key", "Password for client.key"}));
  EXPECT_FALSE(logged("Unable to get password with no GUI"));
}

TEST_F(StartedEngine, TheExitChainEndsTheServiceCleanly) {
  startWith("");
  AppExitRequestPayload request;
  request.confirm = false;
  postEvent<EVT_APP_EXIT_REQUEST>(request);
  ASSERT_TRUE(deliverEventsUntil([&] { return logged("Remoxa service stopping."); }));
  EXPECT_TRUE(engine->isExiting());
  EXPECT_EQ(engine->connectionManager, nullptr);
  EXPECT_EQ(engine->controller, nullptr);
  // Every lookup was told to stop on the way.
  bool allStopped = false;
  // Reads the recorder directly, because deliver() would clear the controls gathered during the
  // exit.
  for (const LookupStateControlEvent& control : controls->payloads) {
    allStopped = allStopped || (control.serviceName.empty() && control.state == kLookupStop);
  }
  EXPECT_TRUE(allStopped);
}

TEST_F(StartedEngine, DestroyingARunningEngineStopsEverything) {
  startWith("");
  // Posted but not delivered before the engine goes. A handler still bound would flip the setting
  // and write AutoFind, which the empty seed left out of the file.
  postEvent<EVT_AUTOFIND_CHANGED>();
  controls.reset();
  logItems.reset();
  engine.reset();
  // Nothing of the engine is bound any more: the event finds no handler.
  deliverQueuedEvents();
  EXPECT_FALSE(onDisk().Contains("AutoFind"));
}

TEST_F(StartedEngine, TheServiceInstallRequestWaitsForDevicesToBeReleased) {
  startWith("");
  FakeClientDriver inUse;
  inUse.usedDevices = 1;
  engine->clientDriverSlot() = &inUse;
  // Out of the slot before it goes, whatever happens: the engine deletes what it finds there.
  const struct SlotClearer {
    ClientDriverSlot& slot;
    // Declared after inUse, so it runs first, also when a failed ASSERT leaves the test early.
    ~SlotClearer() { slot = nullptr; }
  } clearer{engine->clientDriverSlot()};
  const EventRecorder<EVT_DISPLAY_SINGLE_MESSAGE_BOX> boxes;
  postEvent<EVT_INSTALL_UNINSTALL_SERVICE>();
  deliverQueuedEvents();
  // Fatal on purpose, as the lines below index the first box.
  ASSERT_EQ(boxes.payloads.size(), 1u);
  EXPECT_EQ(boxes.payloads[0].message,
            "You must stop using all USB devices before installing the Manager as a service");
  EXPECT_EQ(boxes.payloads[0].style, 516);
  EXPECT_FALSE(engine->isExiting());
  // Without devices in use the program ends, without asking.
  engine->clientDriverSlot() = nullptr;
  postEvent<EVT_INSTALL_UNINSTALL_SERVICE>();
  ASSERT_TRUE(deliverEventsUntil([&] { return logged("Remoxa service stopping."); }));
  // Had the exit asked for confirmation, this headless engine would have logged the question with
  // its default answer.
  EXPECT_FALSE(logged("You are currently using USB devices.\n\nAre you sure you want to quit? -> "
                      "defaulting to YES"));
}
