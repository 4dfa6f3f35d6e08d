// Using and releasing devices and groups as the engine does it: the driver made on the
// first use (and never after the exit request), the requests it sends the hub, and what each
// bind or release answer leads to (messages, retries on the engine's clock, saved passwords,
// autoconnect rules switched off).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "RunningEngine.h"

namespace {

// The connection id that every payload built by the helpers below carries.
constexpr std::uint16_t kUseHub = 1;
constexpr std::uint32_t kScanner = 11;  // in group 3
constexpr std::uint32_t kPrinter = 12;  // in group 3
constexpr std::uint32_t kDisk = 13;     // in group 4

using Requests = std::vector<std::pair<std::uint32_t, std::uint16_t>>;

// Tests play both sides of the engine: post brings in what the user or the hub would send,
// answerBind and answerGroupBind stand for the hub's replies, and the recorders collect what the
// engine posts in return. Call startWith first, since it makes the engine's model and the
// recorders.
class DeviceUse : public RunningEngine {
 protected:
  // One hub: group 3 free with the scanner and the printer, group 4 with the disk.
  void startWith(const wxString& seed = wxString()) {
    // The qualified name is needed because this startWith hides the one of the base class. The
    // seed is the text of the settings file the engine starts with.
    RunningEngine::startWith(seed);
    post<EVT_CONNECTION_STATE>(hub(kUseHub));
    post<EVT_GROUP_INFO>(group(kUseHub, 3, 2, kOtherClient));
    post<EVT_GROUP_INFO>(group(kUseHub, 4, 2, kThisClient));
    post<EVT_DEVICE_INFO>(device(kUseHub, kScanner, 2, kOtherClient, 3));
    post<EVT_DEVICE_INFO>(device(kUseHub, kPrinter, 2, kOtherClient, 3));
    post<EVT_DEVICE_INFO>(device(kUseHub, kDisk, 2, kThisClient, 4));
    // The recorders are made after the model is filled, so nothing posted during that setup
    // counts. A test that calls startWith again for its next case gets new, empty ones.
    binds = std::make_unique<EventRecorder<EVT_BIND_DEVICE>>();
    unbinds = std::make_unique<EventRecorder<EVT_UNBIND_DEVICE>>();
    groupBinds = std::make_unique<EventRecorder<EVT_BIND_GROUP>>();
    groupUnbinds = std::make_unique<EventRecorder<EVT_UNBIND_GROUP>>();
    boxes = std::make_unique<EventRecorder<EVT_DISPLAY_COALESCABLE_MESSAGE_BOX>>();
    singleBoxes = std::make_unique<EventRecorder<EVT_DISPLAY_SINGLE_MESSAGE_BOX>>();
    passwordRequests = std::make_unique<EventRecorder<EVT_REQUEST_DEVICE_PASSWORD>>();
    passwords = std::make_unique<EventRecorder<EVT_DEVICE_PASSWORD>>();
  }

  static QualifiedAddressPayload deviceAt(std::uint32_t address) {
    QualifiedAddressPayload payload;
    payload.address = address;
    payload.connectionId = kUseHub;
    return payload;
  }
  static QualifiedGroupPayload groupNumber(std::uint32_t number) {
    QualifiedGroupPayload payload;
    payload.group = number;
    payload.connectionId = kUseHub;
    return payload;
  }
  // Plays the hub's answer to a bind. Result 0 is success and the other values are failures; the
  // speed matters only to tests that look at the log line or the stored device.
  void answerBind(std::uint32_t address, std::int32_t result, std::int32_t speed = 3) {
    BindAckEvent ack;
    ack.address = address;
    ack.connectionId = kUseHub;
    ack.result = result;
    ack.speed = speed;
    post<EVT_DEVICE_BIND_ACK>(ack);
  }
  void answerGroupBind(std::uint32_t number, std::int32_t status) {
    GroupBindAckEvent ack;
    ack.group = number;
    ack.connectionId = kUseHub;
    ack.status = status;
    post<EVT_GROUP_BIND_ACK>(ack);
  }

  // Turns recorded payloads into pairs of number and connection, in the order they came, and
  // empties the recorder. A second call therefore returns only what was posted since the first.
  // The choice is made at compile time, so a payload type needs only the member that its own
  // branch reads.
  template <class Payload>
  static Requests requestsOf(std::vector<Payload>& payloads) {
    Requests requests;
    for (const Payload& payload : payloads) {
      if constexpr (std::is_same_v<Payload, QualifiedGroupPayload>) {
        requests.emplace_back(payload.group, payload.connectionId);
      } else {
        requests.emplace_back(payload.address, payload.connectionId);
      }
    }
    payloads.clear();
    return requests;
  }
  // Returns the coalescable boxes since the last call and forgets them, checking the style of each
  // on the way. The single boxes, used for the missing driver, are not among them.
  std::vector<wxString> takeBoxes() {
    std::vector<wxString> texts;
    for (const MessageBoxEvent& box : boxes->payloads) {
      EXPECT_EQ(box.style, 516);
      texts.push_back(box.message);
    }
    boxes->payloads.clear();
    return texts;
  }

  // Pointers, because the recorders must not exist before startWith has filled the model; until
  // then they are null.
  std::unique_ptr<EventRecorder<EVT_BIND_DEVICE>> binds;
  std::unique_ptr<EventRecorder<EVT_UNBIND_DEVICE>> unbinds;
  std::unique_ptr<EventRecorder<EVT_BIND_GROUP>> groupBinds;
  std::unique_ptr<EventRecorder<EVT_UNBIND_GROUP>> groupUnbinds;
  std::unique_ptr<EventRecorder<EVT_DISPLAY_COALESCABLE_MESSAGE_BOX>> boxes;
  std::unique_ptr<EventRecorder<EVT_DISPLAY_SINGLE_MESSAGE_BOX>> singleBoxes;
  std::unique_ptr<EventRecorder<EVT_REQUEST_DEVICE_PASSWORD>> passwordRequests;
  std::unique_ptr<EventRecorder<EVT_DEVICE_PASSWORD>> passwords;
};

}  // namespace

TEST_F(DeviceUse, TheFirstUseMakesTheDriverAndAKnownDeviceIsRequested) {
  startWith();
  EXPECT_EQ(engine->clientDriverSlot().load(), nullptr);
  // The driver is made before the device is looked up: address 99 leads to no request, but the
  // driver is there afterwards.
  post<EVT_USE_DEVICE>(deviceAt(99));  // not in the model
  EXPECT_NE(engine->clientDriverSlot().load(), nullptr);
  EXPECT_TRUE(binds->payloads.empty());
  post<EVT_USE_DEVICE>(deviceAt(kScanner));
  EXPECT_EQ(requestsOf(binds->payloads), (Requests{{kScanner, kUseHub}}));
  // Two uses, one start: the driver made for address 99 serves the scanner too.
  EXPECT_EQ(driverStarts, 1);
  // A group use never makes the driver and never asks the model.
  post<EVT_USE_GROUP>(groupNumber(0x107));
  // 0x107 is 256 + 7, and only the low byte goes to the hub, so group 7 is requested. The model
  // holds just groups 3 and 4, which shows that it was not consulted.
  EXPECT_EQ(requestsOf(groupBinds->payloads), (Requests{{7, kUseHub}}));
}

TEST_F(DeviceUse, ADriverThatCannotStartIsReportedForEachRequestAndTriedAgain) {
  // Set before startWith so that it already holds when the first use tries to start the driver.
  driverStartsWell = false;
  startWith();
  post<EVT_USE_DEVICE>(deviceAt(kScanner));
  post<EVT_USE_DEVICE>(deviceAt(kScanner));
  EXPECT_TRUE(binds->payloads.empty());
  // A failed start is not remembered: two uses give two attempts and two boxes, and no bind
  // request goes out without a driver.
  EXPECT_EQ(driverStarts, 2);
  ASSERT_EQ(singleBoxes->payloads.size(), 2u);
  EXPECT_EQ(singleBoxes->payloads[0].message,
            "The Remoxa Manager driver is not available.\nRemoxa Manager may need to be "
            "reinstalled.");
  EXPECT_EQ(singleBoxes->payloads[0].style, 516);
  EXPECT_TRUE(logged("The Remoxa Manager driver is not available."));
}

TEST_F(DeviceUse, NoDriverIsMadeOnceTheExitRequestIsIn) {
  startWith();
  // The exit chain stops here, before the engine would end the process.
  struct ExitChainStop {
    // The handler does not call Skip(), which in wxWidgets ends the handling of an event.
    ExitChainStop() { bindings.bind(EVT_STOP_CONNECTIONS, &ExitChainStop::reached, this); }
    void reached(wxThreadEvent&) { ++count; }
    int count = 0;
    EventBindings bindings;
  } stopConnections;
  AppExitRequestPayload exit;
  exit.confirm = false;
  // Both events are queued before either is delivered, so the use is handled after the exit
  // request within the same delivery.
  postEvent<EVT_APP_EXIT_REQUEST>(exit);
  postEvent<EVT_USE_DEVICE>(deviceAt(kScanner));
  deliverQueuedEvents();
  // Shows that the exit request was really handled, so the missing driver start below is not just
  // an undelivered event.
  EXPECT_EQ(stopConnections.count, 1);
  EXPECT_EQ(driverStarts, 0);
  EXPECT_TRUE(binds->payloads.empty());
}

TEST_F(DeviceUse, StopRequestsGoOnForOurDevicesOrInAdminOrServiceMode) {
  struct Case {
    bool admin;
    bool service;
    Requests devices;
    Requests groups;
  };
  // With neither mode on, only the disk and group 4, both held by this client, are released. With
  // either mode on the request goes out for everything, even for device 99 and group 9, which the
  // model does not know.
  const Case cases[] = {
      {false, false, {{kDisk, kUseHub}}, {{4, kUseHub}}},
      {true,
       false,
       {{kScanner, kUseHub}, {kDisk, kUseHub}, {99, kUseHub}},
       {{3, kUseHub}, {4, kUseHub}, {9, kUseHub}}},
      {false,
       true,
       {{kScanner, kUseHub}, {kDisk, kUseHub}, {99, kUseHub}},
       {{3, kUseHub}, {4, kUseHub}, {9, kUseHub}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.admin << c.service);
    // Each case needs a new engine, as modes and model would otherwise carry over from the case
    // before.
    engine.reset();
    logItems.reset();
    startWith();
    // The modes are members of the engine that startWith has just made, so they can only be set
    // after it.
    engine->adminMode = c.admin;
    engine->runningAsService = c.service;
    for (std::uint32_t address : {kScanner, kDisk, 99u}) post<EVT_STOP_USING_DEVICE>(deviceAt(address));
    for (std::uint32_t number : {3u, 4u, 9u}) post<EVT_STOP_USING_GROUP>(groupNumber(number));
    EXPECT_EQ(requestsOf(unbinds->payloads), c.devices);
    EXPECT_EQ(requestsOf(groupUnbinds->payloads), c.groups);
  }
}

TEST_F(DeviceUse, DisconnectAllGroupsReleasesOnlyTheGroupsWeUse) {
  startWith();
  // Of three groups only number 4 is released: group 3 names another client, and group 5 names
  // this client but has state 1 instead of 2.
  post<EVT_GROUP_INFO>(group(kUseHub, 5, 1, kThisClient));  // free, whatever it names
  postEvent<EVT_DISCONNECT_ALL_GROUPS>();
  deliverQueuedEvents();
  EXPECT_EQ(requestsOf(groupUnbinds->payloads), (Requests{{4, kUseHub}}));
}

TEST_F(DeviceUse, ABoundGroupRequestsEachOfItsDevices) {
  startWith();
  // No use is posted for the scanner or the printer: the group's successful answer alone makes the
  // engine request both of its devices.
  answerGroupBind(3, 0);
  EXPECT_EQ(requestsOf(binds->payloads), (Requests{{kScanner, kUseHub}, {kPrinter, kUseHub}}));
  // A success answer for group 0, or for a group missing from the model, leads to no device
  // request.
  answerGroupBind(0, 0);
  answerGroupBind(8, 0);  // not listed
  EXPECT_TRUE(binds->payloads.empty());
}

TEST_F(DeviceUse, ASuccessfulBindKeepsTheSpeedAndSavesTheQueuedPassword) {
  startWith();
  // No password is queued yet, so this success must leave the settings without a saved one. The
  // speed of -1 is logged as it came.
  answerBind(kScanner, 0, -1);
  EXPECT_TRUE(logged("Device 11 BOUND 04b8:0e03 to connection 1 speed -1 (success)"));
  wxString value;
  EXPECT_FALSE(engine->settings().readString("/General/PresavedPasswords", value));
  AddressConnIdStringPayload password;
  password.address = kScanner;
  password.connectionId = kUseHub;
  password.string = "first";
  post<EVT_SAVE_DEVICE_PASSWORD>(password);
  // A second password for the same device replaces the one still waiting; the bind below must save
  // "second", not "first".
  password.string = "second";
  post<EVT_SAVE_DEVICE_PASSWORD>(password);
  answerBind(kScanner, 0, 5);
  // The successful bind moves the password from the waiting list into the settings.
  EXPECT_TRUE(engine->passwordsWaitingToBeSaved().empty());
  ASSERT_TRUE(engine->settings().readString("/General/PresavedPasswords", value));
  // The entry is keyed by the hub's serial and the device address, here HUB1 and 11. The password
  // must not appear in it as plain text, yet the engine has to get "second" back from it further
  // down.
  EXPECT_TRUE(value.StartsWith("HUB1.11,"));
  EXPECT_FALSE(value.Contains("second"));
  // Used again, the hub asks for the password: the saved one goes out by itself.
  post<EVT_USE_DEVICE>(deviceAt(kScanner));
  answerBind(kScanner, 6);
  ASSERT_EQ(passwords->payloads.size(), 1u);
  EXPECT_EQ(passwords->payloads[0].string, "second");
  // Starts at 0, so a scanner missing from the records fails the check as well. The expected 5
  // comes from the second answer, which replaced the earlier -1.
  std::uint32_t speed = 0;
  engine->connectionRecords().forEach([&](std::uint16_t, const ConnectionState& record) {
    for (const DeviceEvent& stored : record.devices) {
      if (stored.address == kScanner) speed = static_cast<std::uint32_t>(stored.speed);
    }
  });
  EXPECT_EQ(speed, 5u);
}

// One row for each mix of bind result, rule and saved password. The rules decide how a failure is
// told: result 4 under the hub's AutoShare rule is only logged and writes HUB1.3=0 while HUB1
// stays 1, but under the group's own rule it shows the box and turns that rule to 0. Result 8
// changes no rule.
TEST_F(DeviceUse, EachBindFailureByRuleAndSavedPassword) {
  struct Case {
    std::int32_t result;
    const char* rules;  // settings lines below [AutoShare] / [AutoConnect]
    bool savedPassword;
    std::vector<wxString> boxes;
    // Null means that the row makes no check on the log.
    const char* logLine;
    // "/AutoShare/All", "/AutoShare/HUB1", "/AutoConnect/HUB1.3" afterwards.
    std::vector<wxString> rulesAfter;
    // No row has both of these set: a saved password is sent without asking the user, and the user
    // is asked only when there is none.
    bool passwordSent;
    bool passwordAsked;
  };
  // What setting() returns for a key that is not there. It tells a rule that was never written
  // from one that was switched off, which reads "0". With only HUB1.3=1 set, results 6 and 7 write
  // all three as "0", also the two that were absent.
  const wxString absent = "<absent>";
  const Case cases[] = {
      {1, "", false, {"There was an error using this device.\n"}, nullptr, {absent, absent, absent}, false, false},
      {4, "", false, {"You are not authorized to access this device."}, nullptr, {absent, absent, absent}, false, false},
      {4, "[AutoShare]\nHUB1=1\n", false, {},
       "Note, you are auto-using hub '10.0.0.1' but you are not authorized to use attached device 'Scanner'",
       {absent, "1", "0"}, false, false},
      {4, "[AutoConnect]\nHUB1.3=1\n", false, {"You are not authorized to access this device."}, nullptr,
       {absent, absent, "0"}, false, false},
      {6, "[AutoConnect]\nHUB1.3=1\n", true, {}, "Sending presaved password for device 11 on connection 1",
       {absent, absent, "1"}, true, false},
      {6, "[AutoConnect]\nHUB1.3=1\n", false, {}, nullptr, {"0", "0", "0"}, false, true},
      {6, "", false, {}, nullptr, {absent, absent, absent}, false, true},
      {7, "[AutoConnect]\nHUB1.3=1\n", false, {"You do not own group 3 containing this device."}, nullptr,
       {"0", "0", "0"}, false, false},
      {8, "[AutoShare]\nAll=1\n", false, {}, "Device Scanner in group 3 temporarily blocked",
       {"1", absent, absent}, false, false},
      {8, "", false, {}, "Device Scanner in group 3 temporarily blocked", {absent, absent, absent}, false, false},
      {9, "[AutoShare]\nAll=1\n", false, {}, "Device 11 BOUND 04b8:0e03 to connection 1 speed 3 (error 9)",
       {"0", "0", "0"}, false, false},
  };
  for (const Case& c : cases) {
    wxString seed = c.rules;
    // The password gets its own section after the rules, so each rules text has to end with a line
    // break.
    if (c.savedPassword) seed += "[General]\nPresavedPasswords=HUB1.11,letmein\n";
    SCOPED_TRACE(testing::Message() << c.result << " " << seed);
    engine.reset();
    logItems.reset();
    startWith(seed);
    // The use has to come first, because a password request is dropped unless a use is waiting for
    // it. Its own bind request is then cleared, so that the last check of the loop sees only
    // retries.
    post<EVT_USE_DEVICE>(deviceAt(kScanner));
    binds->payloads.clear();
    answerBind(kScanner, c.result);
    EXPECT_EQ(takeBoxes(), c.boxes);
    if (c.logLine) {
      EXPECT_TRUE(logged(c.logLine));
    }
    EXPECT_EQ((std::vector<wxString>{setting("/AutoShare/All"), setting("/AutoShare/HUB1"),
                                     setting("/AutoConnect/HUB1.3")}),
              c.rulesAfter);
    EXPECT_EQ(passwords->payloads.size(), c.passwordSent ? 1u : 0u);
    if (c.passwordSent) {
      EXPECT_EQ(passwords->payloads[0].string, "letmein");
    }
    EXPECT_EQ(passwordRequests->payloads.size(), c.passwordAsked ? 1u : 0u);
    // Ten seconds is well past the default retry delay of two, so a waiting retry would show up
    // here. Results 4, 6, 7, 8 and 9 are not retried even in the rows that set a rule.
    advance(std::chrono::seconds(10));
    EXPECT_TRUE(binds->payloads.empty()) << "no retry without a rule";
  }
}

// Any hub may ask for a password: only while a use of this client, or a password the hub
// link sent, waits for the hub's answer does the engine send a saved one or ask the user;
// each answer takes what it answers.
TEST_F(DeviceUse, APasswordRequestForAUseNobodyAskedForIsDropped) {
  startWith("[AutoConnect]\nHUB1.3=1\n[General]\nPresavedPasswords=HUB1.11,letmein\n");
  // No use came before these answers, so neither the scanner, which has a saved password, nor the
  // disk, which has none, may lead to a password being sent or asked for.
  answerBind(kScanner, 6);
  answerBind(kDisk, 6);
  EXPECT_TRUE(passwords->payloads.empty());
  EXPECT_TRUE(passwordRequests->payloads.empty());
  EXPECT_TRUE(
      logged("Hub 'Lab-HUB1' at 10.0.0.1 asked for the password of device 11, whose use this "
             "client did not ask for; no password is asked or sent"));
  EXPECT_EQ(setting("/AutoConnect/HUB1.3"), "1") << "an unasked answer changes no rule";

  // From here on a use is waiting, and the same answer now brings out the saved password.
  post<EVT_USE_DEVICE>(deviceAt(kScanner));
  answerBind(kScanner, 6);
  EXPECT_EQ(passwords->payloads.size(), 1u) << "the saved password";
  // The first answer took the waiting use, and no password has been reported as sent since, so
  // this second one has nothing to answer and is dropped.
  answerBind(kScanner, 6);
  EXPECT_TRUE(passwordRequests->payloads.empty()) << "answered twice, before any password went";
  // No hub link here: the engine hears of each password sent as the link tells it.
  engine->devicePasswordSent(kScanner, kUseHub);
  // The reported password counts as waiting for an answer, so this one is accepted. The saved
  // password has had its turn in this use, so the user is asked instead.
  answerBind(kScanner, 6);
  EXPECT_EQ(passwordRequests->payloads.size(), 1u) << "refused, the user is asked";
  answerBind(kScanner, 6);
  EXPECT_EQ(passwordRequests->payloads.size(), 1u) << "one password, one answer";
  engine->devicePasswordSent(kScanner, kUseHub);
  // The success takes what was waiting. The request after it is dropped like an unasked one, and
  // both counts stay at 1.
  answerBind(kScanner, 0);
  answerBind(kScanner, 6);
  EXPECT_EQ(passwords->payloads.size(), 1u) << "bound, the use no longer waits";
  EXPECT_EQ(passwordRequests->payloads.size(), 1u);
}

// A refused bind under "autoconnect all" switches three rules off: together or not at all.
// With the settings file too near its bound for all three, none changes; with a hub whose
// serial holds a character no file can hold (as a lax decoder read it), the rules keyed by it
// are refused and the settings file keeps every setting.
TEST_F(DeviceUse, TheRulesARefusedBindSwitchesOffChangeTogetherOrNotAtAll) {
  // As the engine leaves it at its start, so that the file changes only by the rules.
  const std::string seed =
      "[AutoShare]\nAll=1\n[General]\nAutoFind=0\n[Settings]\nClientId=client-1\n";
  const wxString absent = "<absent>";
  // The last Unicode code point is 0x10FFFF, so this value is one past it and has no valid UTF-8
  // form.
  const wxString oddSerial = wxString("HUB1") + wxUniChar(0x110000);
  struct Case {
    const char* name;
    // Room past the seed for the rules; none: the real bound.
    std::optional<std::size_t> room;
    // Null keeps the serial that hub() gives.
    const wxString* serial;
  };
  // The size of the section with one rule, 14 + 9 = 23 bytes. With this much room a rule written
  // alone would fit but three would not, so an engine that wrote them one by one would leave a
  // changed file behind.
  const std::size_t firstRule = std::string("[AutoConnect]\nHUB1.3=0\n").size();
  const Case cases[] = {
      {"room for the first rule only", firstRule, nullptr},
      {"a serial beyond Unicode", std::nullopt, &oddSerial},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine.reset();
    logItems.reset();
    // Set in each case and before startWith, so the engine starts with the right bound and the
    // small one of the first case does not carry over into the second.
    largestSettingsFile = c.room ? seed.size() + *c.room : ConfigStore::kLargestSettingsFile;
    startWith(wxString::FromUTF8(seed.data(), seed.size()));
    if (c.serial) {
      // A second state event for the same connection gives the known hub the odd serial, so the
      // rule keys are then built from it.
      ConnectionEvent odd = hub(kUseHub);
      odd.serverSerial = *c.serial;
      post<EVT_CONNECTION_STATE>(odd);
    }
    post<EVT_USE_DEVICE>(deviceAt(kScanner));
    // Result 9 under All=1 is the refusal that switches off all three rules when they can be
    // stored.
    answerBind(kScanner, 9);
    EXPECT_EQ((std::vector<wxString>{setting("/AutoShare/All"), setting("/AutoShare/HUB1"),
                                     setting("/AutoConnect/HUB1.3")}),
              (std::vector<wxString>{"1", absent, absent}));
    // The file itself is compared too, since the settings in memory could look unchanged while the
    // file was cut short or partly rewritten.
    EXPECT_EQ(TempDir::read(iniPath()), wxString::FromUTF8(seed.data(), seed.size()));
    // A new engine on the same file shows that the settings can still be read from it after the
    // refused change.
    engine.reset();
    startOnTheSettingsFile();
    EXPECT_EQ(setting("/Settings/ClientId"), "client-1");
    EXPECT_EQ(setting("/AutoShare/All"), "1");
  }
}

// The delay comes from RetryAutoUseDelaySec. A missing value, "0" and the unreadable "x" all give
// two seconds, while "5" is taken as it is.
TEST_F(DeviceUse, AnErrorUnderARuleIsRetriedAfterTheRetryDelay) {
  struct Case {
    const char* retry;
    int seconds;
  };
  for (const Case& c : {Case{nullptr, 2}, Case{"0", 2}, Case{"x", 2}, Case{"5", 5}}) {
    wxString seed = "[AutoConnect]\nHUB1.3=1\n";
    if (c.retry) seed += wxString("[General]\nRetryAutoUseDelaySec=") + c.retry + "\n";
    SCOPED_TRACE(seed);
    engine.reset();
    logItems.reset();
    startWith(seed);
    answerBind(kScanner, 1);
    // The second error comes while a retry is already waiting and must not add another; exactly
    // one request is expected below.
    answerBind(kScanner, 1);  // one retry waits per device
    EXPECT_TRUE(takeBoxes().empty());
    EXPECT_TRUE(logged("Retrying to use device at address 11, as the previous bind failed with an error"));
    // Stopping one second short and then adding it pins the delay from both sides: with "5",
    // nothing after four seconds and one request after five.
    advance(std::chrono::seconds(c.seconds - 1));
    EXPECT_TRUE(binds->payloads.empty());
    advance(std::chrono::seconds(1));
    EXPECT_EQ(requestsOf(binds->payloads), (Requests{{kScanner, kUseHub}}));
  }
}

TEST_F(DeviceUse, ARefusedSavedPasswordIsSentOncePerUse) {
  startWith("[AutoShare]\nHUB1=1\n[General]\nPresavedPasswords=HUB1.11,wrong\n");
  post<EVT_USE_DEVICE>(deviceAt(kScanner));
  answerBind(kScanner, 6);
  engine->devicePasswordSent(kScanner, kUseHub);  // as the hub link reports the saved one sent
  // The hub refuses the saved password. It is not sent again; the user is asked, and only now does
  // the hub's rule go from 1 to 0.
  answerBind(kScanner, 6);
  EXPECT_EQ(passwords->payloads.size(), 1u);
  EXPECT_EQ(passwordRequests->payloads.size(), 1u);
  EXPECT_EQ(setting("/AutoShare/HUB1"), "0");
  // A new use may try the saved password again.
  post<EVT_USE_DEVICE>(deviceAt(kScanner));
  // Each use gives the saved password one more try, so the count rises from 1 to 2 although the
  // password was refused before.
  answerBind(kScanner, 6);
  EXPECT_EQ(passwords->payloads.size(), 2u);
}

// Unlike device binds, group failures leave the settings file as it was. A rule affects only the
// way they are told: status 8 shows a box without a rule and becomes a log line with one, and
// status 4 does the same.
TEST_F(DeviceUse, GroupBindFailuresNeverChangeARule) {
  struct Case {
    std::int32_t status;
    const char* rules;
    std::vector<wxString> boxes;
    const char* logLine;
  };
  const Case cases[] = {
      {1, "", {"There was an error using group 3.\n"}, nullptr},
      {8, "", {"You are temporarily blocked from using group 3.\n"}, nullptr},
      {8, "[AutoConnect]\nHUB1.3=1\n", {}, "Group 3 temporarily blocked."},
      {4, "", {"You are not authorized to access group 3."}, nullptr},
      {4, "[AutoShare]\nAll=1\n", {}, "Note, you are auto-using hub 'Lab-HUB1' but you are not authorized to use group 3"},
      {6, "[AutoShare]\nAll=1\n", {}, "Group 3 bind failed with error 6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.status << " " << c.rules);
    engine.reset();
    logItems.reset();
    startWith(c.rules);
    // Read after startWith, because the engine may write settings of its own while starting; only
    // changes made by the answer count.
    const wxString before = TempDir::read(iniPath());
    answerGroupBind(3, c.status);
    EXPECT_EQ(takeBoxes(), c.boxes);
    if (c.logLine) {
      EXPECT_TRUE(logged(c.logLine));
    }
    EXPECT_EQ(TempDir::read(iniPath()), before);
  }
  // An error under a rule is retried after the delay, with no message.
  engine.reset();
  logItems.reset();
  startWith("[AutoConnect]\nHUB1.3=1\n");
  answerGroupBind(3, 1);
  EXPECT_TRUE(takeBoxes().empty());
  // The seed sets no retry delay, so the default of two seconds applies to groups as it does to
  // devices.
  advance(std::chrono::seconds(2));
  EXPECT_EQ(requestsOf(groupBinds->payloads), (Requests{{3, kUseHub}}));
}

TEST_F(DeviceUse, ADeviceTakenFromUsIsNoted) {
  startWith();
  UnbindAckEvent ack;
  // The disk is held by this client, so its unbind answer with status 2 is noted in the log.
  ack.address = kDisk;
  ack.connectionId = kUseHub;
  ack.status = 2;
  post<EVT_DEVICE_UNBIND_ACK>(ack);
  // The disk goes by the name 'Scanner' here as well, so the text does not tell which device was
  // meant.
  EXPECT_TRUE(logged("You were just kicked off 'Scanner'"));
  // Without this the line from the disk would still be found, and the check for the other client's
  // device would fail.
  logItems->payloads.clear();
  ack.address = kScanner;  // another client's
  post<EVT_DEVICE_UNBIND_ACK>(ack);
  EXPECT_FALSE(logged("You were just kicked off 'Scanner'"));
}
