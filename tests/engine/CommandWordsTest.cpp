// The command words on a started engine: each request goes in on a helper thread, as the
// command socket's connection threads send it, while the test thread runs the main thread's
// event loop and records every event a word posts (so that none reaches the engine's own
// handlers). Settings, records and files are the test's own; the pure argument helpers
// are checked as tables first.
#include <gtest/gtest.h>
#include <wx/filefn.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "CommandAnswers.h"
#include "GoldenFile.h"
#include "RunningEngine.h"
#include "core/PlatformState.h"
#include "core/TextHelpers.h"
#include "engine/HubNames.h"
#include "ipc/commands/CommandAddresses.h"
#include "ipc/commands/CommandArguments.h"
#include "ipc/commands/CommandInterpreter.h"
#include "tests/support/JsonObject.h"
#include "tests/support/ReportLabels.h"

namespace {

using namespace std::chrono_literals;
using Events = std::vector<std::string>;

// Answers are compared letter for letter, and the two spellings belong to different words. In the
// tables below the INFO words and the DISCONNECT words answer with the small "i"; the connecting,
// naming, power cycle, port and autoconnect words answer with the capital one.
const wxString kInvalid = "ERROR: Invalid address";
const wxString kInvalidLower = "ERROR: invalid address";
const wxString kNoTypedCycle = "ERROR: Hub does not support this power cycle";
const wxString kNoSerial = "ERROR: Hub serial not known yet";
// 1024 * 1024 bytes of UTF-8, not characters. It bounds the whole answer to "SHOW LOG", the notice
// about left-out lines included.
constexpr std::size_t kLongestLogAnswer = 1048576;

// ---------------------------------------------------------------------------------------
// Pure helpers

// A hub record with the name and serial given; the version decides the typed power cycle.
ConnectionEvent hubNamed(std::uint16_t connectionId, const wxString& name, const wxString& serial,
                         std::uint8_t minor = 2, std::uint8_t revision = 1) {
  // The defaults give version 4.2.1, for which "POWER CYCLE GROUP" and "POWER CYCLE PORT" are
  // posted. With revision 0 the same hub is 4.2.0 and both words answer kNoTypedCycle, so a test
  // that needs the refusal passes 2, 0.
  ConnectionEvent snapshot;
  snapshot.connectionId = connectionId;
  snapshot.state = CONN_STATE_ACTIVE;
  snapshot.serverName = name;
  snapshot.serverSerial = serial;
  snapshot.serverMajor = 4;
  snapshot.serverMinor = minor;
  snapshot.serverRevision = revision;
  snapshot.port = 18574;
  return snapshot;
}

// Hub names with points in them, two that differ only in letter case (the lower id wins),
// and no hub with an empty name (".5" must find none).
void addAddressHubs(ConnectionRecords& records) {
  // A failed ASSERT returns from this helper but not from the calling test, which then goes on
  // with fewer hubs. "Twin" is added as id 4 before "TWIN" as id 2, so that "twin.1" giving id 2
  // shows that the lower id decides and not the order of arrival.
  ASSERT_TRUE(records.applyConnection(hubNamed(1, "Lab-HUB1", "HUB1")));
  ASSERT_TRUE(records.applyConnection(hubNamed(3, "lab.example.local", "HUB3")));
  ASSERT_TRUE(records.applyConnection(hubNamed(4, "Twin", "HUB4")));
  ASSERT_TRUE(records.applyConnection(hubNamed(2, "TWIN", "HUB2")));
}

// An empty parsed value means that the text must be refused.
struct DeviceAddressCase {
  const char* text;
  std::optional<std::pair<std::uint32_t, std::uint16_t>> parsed;  // address, connection id
};

TEST(CommandAddresses, DeviceAddressesByHubNameOrAsOneNumber) {
  ConnectionRecords records;
  addAddressHubs(records);
  using P = std::pair<std::uint32_t, std::uint16_t>;
  // The cut is at the last point, so "lab.example.local.9" is device 9 of "lab.example.local",
  // while "lab.example.9" looks for a hub "lab.example" and finds none. The number behind it must
  // fit 32 bits and end the text. Without a hub name, 12884901893 is 3 * 2^32 + 5, thus device 5
  // on connection 3. Bits from 48 up are dropped, which makes 2^48 device 0 on connection 0, and
  // "-1" sets all 64 bits and so gives the highest address and connection id.
  const DeviceAddressCase cases[] = {
      {"Lab-HUB1.5", P{5, 1}},
      {"lab-hub1.5", P{5, 1}},
      {"LAB-HUB1.0", P{0, 1}},
      {"Lab-HUB1.4294967295", P{4294967295u, 1}},
      {"Lab-HUB1.4294967296", std::nullopt},
      {"Lab-HUB1.18446744073709551616", std::nullopt},
      {"Lab-HUB1.-1", std::nullopt},
      {"Lab-HUB1.+7", P{7, 1}},
      {"Lab-HUB1. 7", P{7, 1}},
      {"Lab-HUB1.7 ", std::nullopt},
      {"Lab-HUB1.7a", std::nullopt},
      {"Lab-HUB1.0x10", std::nullopt},
      {"Lab-HUB1.", std::nullopt},
      {"Lab-HUB1..5", std::nullopt},
      {".5", std::nullopt},
      {".", std::nullopt},
      {"Lab-HUB1", std::nullopt},
      {"Nowhere.5", std::nullopt},
      {"lab.example.local.9", P{9, 3}},
      {"LAB.EXAMPLE.LOCAL.9", P{9, 3}},
      {"lab.example.local", std::nullopt},
      {"lab.example.9", std::nullopt},
      {"twin.1", P{1, 2}},
      // One number: the low 32 bits and bits 32 to 47, with no lookup at all.
      {"5", P{5, 0}},
      {"0", P{0, 0}},
      {"4294967296", P{0, 1}},
      {"12884901893", P{5, 3}},
      {"77309411333", P{5, 18}},
      {"281474976710655", P{4294967295u, 65535}},
      {"281474976710656", P{0, 0}},
      {"18446744073709551615", P{4294967295u, 65535}},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"-1", P{4294967295u, 65535}},
      {"+5", P{5, 0}},
      {" \t5", P{5, 0}},
      {"5 ", std::nullopt},
      {"5a", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"-", std::nullopt},
  };
  for (const DeviceAddressCase& test : cases) {
    const auto parsed = parseDeviceAddress(test.text, records);
    // Must be an ASSERT: the lines below read both optionals, which is allowed only when the two
    // agree on holding a value.
    ASSERT_EQ(parsed.has_value(), test.parsed.has_value()) << "'" << test.text << "'";
    if (!parsed) continue;
    EXPECT_EQ(parsed->address, test.parsed->first) << test.text;
    EXPECT_EQ(parsed->connectionId, test.parsed->second) << test.text;
  }
}

struct GroupAddressCase {
  const char* text;
  std::optional<std::pair<unsigned, std::uint16_t>> parsed;  // group, connection id
};

// Groups are stricter than devices: the number must be 1 to 255, and the one-number form needs a
// connection id other than 0 and nothing above bit 47. A listing shows group 3 of connection 1 as
// 2^32 + 3 = 4294967299, and exactly that must be accepted when typed back.
TEST(CommandAddresses, GroupAddressesByHubNameOrAsTheNumberAListingShows) {
  ConnectionRecords records;
  addAddressHubs(records);
  using P = std::pair<unsigned, std::uint16_t>;
  // The refused numbers each break one rule: 4294967296 is group 0 on connection 1, 4294967552 is
  // 2^32 + 256 and so group 256, and 281474976710657 is 2^48 + 1, with a bit above the connection
  // id. The same 2^48 is accepted as a device address. "Lab-HUB1.4294967297" would be group 1 if
  // it were cut to 32 bits, and must not be.
  const GroupAddressCase cases[] = {
      {"Lab-HUB1.3", P{3, 1}},
      {"lab-HUB1.1", P{1, 1}},
      {"Lab-HUB1.255", P{255, 1}},
      {"Lab-HUB1.256", std::nullopt},
      {"Lab-HUB1.0", std::nullopt},
      {"Lab-HUB1.00", std::nullopt},
      {"Lab-HUB1.4294967296", std::nullopt},
      {"Lab-HUB1.4294967297", std::nullopt},
      {"Lab-HUB1.-1", std::nullopt},
      {"Lab-HUB1.+2", P{2, 1}},
      {"Lab-HUB1.2 ", std::nullopt},
      {"Lab-HUB1.", std::nullopt},
      {".5", std::nullopt},
      // No "." and no connection id: no group address.
      {"3", std::nullopt},
      {"1", std::nullopt},
      {"255", std::nullopt},
      {"0", std::nullopt},
      {"+3", std::nullopt},
      {"4294967299", P{3, 1}},
      // One number as the reports show it: the low 32 bits the group, bits 32 to 47 a
      // connection id other than 0, no lookup; nothing above.
      {"4294967297", P{1, 1}},
      {"77309411583", P{255, 18}},
      {"281470681743361", P{1, 65535}},
      {"4294967296", std::nullopt},
      {"4294967552", std::nullopt},
      {"281474976710657", std::nullopt},
      {"18446744073709551615", std::nullopt},
      {"-1", std::nullopt},
      {"+4294967299", P{3, 1}},
      {"3 ", std::nullopt},
      {"3a", std::nullopt},
      {"4294967299 ", std::nullopt},
      {"4294967299a", std::nullopt},
      {"lab.example.local.2", P{2, 3}},
      {"lab.example.local", std::nullopt},
      {"twin.1", P{1, 2}},
      {"Nowhere.1", std::nullopt},
      {"", std::nullopt},
  };
  for (const GroupAddressCase& test : cases) {
    const auto parsed = parseGroupAddress(test.text, records);
    ASSERT_EQ(parsed.has_value(), test.parsed.has_value()) << "'" << test.text << "'";
    if (!parsed) continue;
    EXPECT_EQ(parsed->group, test.parsed->first) << test.text;
    EXPECT_EQ(parsed->connectionId, test.parsed->second) << test.text;
  }
}

// A stored value counts as on only when it is exactly "1", so "yes", "ON", "true" and " 1" are all
// off. An empty request asks for a flip whatever the state. Otherwise "1" or "on" in any letter
// case asks for on, and other text asks for off: "TRUE" against "1" therefore toggles, and against
// "0" does not.
TEST(CommandArguments, NeedsToggleComparesTheWantedWithTheCurrentState) {
  const struct {
    const char* current;
    const char* request;
    bool toggle;
  } cases[] = {
      {"0", "", true},      {"1", "", true},    {"", "", true},         {"1", "on", false},
      {"1", "ON", false},   {"1", "oN", false}, {"1", "1", false},      {"0", "on", true},
      {"0", "On", true},    {"0", "1", true},   {"", "on", true},       {"yes", "on", true},
      {"1", "off", true},   {"1", "0", true},   {"1", "TRUE", true},    {"1", "yes", true},
      {"1", "on ", true},   {"1", "01", true},  {"0", "off", false},    {"0", "0", false},
      {"0", "TRUE", false}, {"", "off", false}, {"true", "off", false}, {" 1", "off", false},
      {"ON", "on", true},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(needsToggle(test.current, test.request), test.toggle)
        << "'" << test.current << "' asked '" << test.request << "'";
  }
}

// The result decides which event the known-hub words post. "KNOWN HUB ADD" with 22 such characters
// posts event 27 with the identifier, while the same text one character shorter is taken as a host
// and posts event 25 with a port.
TEST(CommandArguments, HubIdentifiersAre22CharactersWithoutColonOrPoint) {
  const std::pair<const char*, bool> cases[] = {
      {"ABCDEFGHIJKLMNOPQRSTUV", true},
      {"abcdefghij0123456789-_", true},
      {"ABCDEFGHIJKLMNOPQRSTU", false},
      {"ABCDEFGHIJKLMNOPQRSTUVW", false},
      {"ABCDEFGHIJ.LMNOPQRSTUV", false},
      {"ABCDEFGHIJ:LMNOPQRSTUV", false},
      {"", false},
  };
  for (const auto& [text, identifier] : cases) EXPECT_EQ(isHubIdentifier(text), identifier) << text;
}

// One comma at the end closes the last item and does not open another, so "a," is one item and ","
// is one empty item. Empty items at the front and in the middle stay, blanks are not trimmed, and
// an empty list has no items at all.
TEST(CommandArguments, StoredListsSplitAtEveryCommaButTheLast) {
  const std::pair<const char*, std::vector<wxString>> cases[] = {
      {"", {}},          {"a", {"a"}},
      {",a", {"", "a"}}, {"a,,b", {"a", "", "b"}},
      {"a,", {"a"}},     {"a:1,b:2", {"a:1", "b:2"}},
      {",", {""}},       {" a , b ", {" a ", " b "}},
  };
  for (const auto& [list, items] : cases) {
    const wxArrayString split = splitStoredList(list);
    // Copied into a vector so that the two lists can be compared as a whole, lengths included.
    EXPECT_EQ(std::vector<wxString>(split.begin(), split.end()), items) << "'" << list << "'";
  }
}

// A stored item is read differently from a typed host. The last colon cuts here even without
// brackets, so "fe80::1" becomes host "fe80:" with port 1, whereas "KNOWN HUB ADD,fe80::1:2" keeps
// the whole text as the host. Without a colon the host is empty and the text itself is read as the
// port: "4711" gives 4711, "noport" gives 0. Digits before other characters count, so "12ab" is
// 12.
TEST(CommandArguments, StoredHubsCutAtTheLastColon) {
  const struct {
    const char* item;
    const char* host;
    std::int32_t port;
  } cases[] = {
      {"hub.local:18574", "hub.local", 18574},
      {"[fe80::1]:9000", "[fe80::1]", 9000},
      {"fe80::1", "fe80:", 1},
      {"hub:", "hub", 0},
      {"hub:12ab", "hub", 12},
      {"4711", "", 4711},
      {"noport", "", 0},
      {"", "", 0},
      {":7", "", 7},
  };
  for (const auto& test : cases) {
    const StoredHub hub = storedHubOf(test.item);
    EXPECT_EQ(hub.host, test.host) << test.item;
    EXPECT_EQ(hub.port, test.port) << test.item;
  }
}

// The same text goes through both helpers to show that their lower bounds differ: 1 for the period
// and 15 for the timeout. "5" therefore gives 5 and 15, and "16" gives 16 for both. Text without
// leading digits counts as too small and gives the bound; "60x" still gives 60.
TEST(CommandArguments, KeepAlivesHaveTheirShortestValues) {
  const struct {
    const char* text;
    std::int32_t period;
    std::int32_t timeout;
  } cases[] = {
      {"", 1, 15},  {"0", 1, 15},   {"-4", 1, 15},  {"abc", 1, 15}, {"1", 1, 15},
      {"5", 5, 15}, {"14", 14, 15}, {"15", 15, 15}, {"16", 16, 16}, {"60x", 60, 60},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(keepAlivePeriodOf(test.text), test.period) << test.text;
    EXPECT_EQ(keepAliveTimeoutOf(test.text), test.timeout) << test.text;
  }
}

// ---------------------------------------------------------------------------------------
// Recording what the words post

// The fields of a payload as " name=value" pieces, in the payload's own order.
struct FieldsText {
  // Stands in for the reader or writer that a payload's describe() is handed. Each method matches
  // a call that describe() can make and appends to this text, so the order of the pieces follows
  // describe(). A payload that describes a field of a new kind needs a method of that name here
  // before it compiles.
  wxString written;
  void text(const char* name, const wxString& value) { written << " " << name << "=" << value; }
  template <class Number>
  void number(const char* name, const Number& value) {
    // Widened to long long so that one format fits the integer fields of all sizes; "%lld" with a
    // narrower argument would not match.
    written << wxString::Format(" %s=%lld", name, static_cast<long long>(value));
  }
  template <class Number>
  void hubNumber(const char* name, const Number& value) {
    number(name, value);
  }
  template <class Number>
  void signedNumber(const char* name, const Number& value) {
    number(name, value);
  }
  void flag(const char* name, bool value) {
    written << wxString::Format(" %s=%s", name, value ? "true" : "false");
  }
  void real(const char* name, float value) {
    written << wxString::Format(" %s=%g", name, static_cast<double>(value));
  }
};

// Works for any payload with a static describe() that takes the payload and a field visitor. The
// two overloads below are plain functions, which overload resolution prefers to this template for
// their own types.
template <class Payload>
wxString fieldsOf(const Payload& payload) {
  FieldsText io;
  Payload::describe(payload, io);
  return io.written;
}
// The pieces have the same shape as the template's, a blank before each, so that the text can
// follow the event id directly: "93 target=*". Both overloads must stay above PostedEvents, whose
// template calls fieldsOf.
wxString fieldsOf(const ClearAutoUsePayload& payload) { return " target=" + payload.target; }
wxString fieldsOf(const AppExitRequestPayload& payload) {
  return payload.confirm ? " confirm" : " no-confirm";
}

// Every event of the ids the words post, in arrival order, as "<id><fields>". Bound last,
// it runs first and passes nothing on. Main thread.
class PostedEvents {
 public:
  PostedEvents() {
    // An event that is missing here goes past the recorder to the engine's own handlers, and a
    // test would see too few events while the engine acts on them. A word that posts a new event
    // needs its id added. EVT_DEVICE_INFO and EVT_GROUP_INFO are left out on purpose of the tests
    // below, which post them for the engine itself to handle.
    bindAll<EVT_KNOWN_HUB_ADD, EVT_KNOWN_HUB_REMOVE, EVT_KNOWN_HUB_ADD_ID, EVT_KNOWN_HUB_REMOVE_ID,
            EVT_SET_DEVICE_NICKNAME, EVT_APP_EXIT_REQUEST, EVT_SHOW_MAIN_WINDOW, EVT_CLEAR_LOG,
            EVT_AUTOFIND_CHANGED, EVT_AUTOCONNECT_ALL_CHANGED, EVT_AUTOCONNECT_HUB, EVT_USE_DEVICE,
            EVT_STOP_USING_DEVICE, EVT_USE_GROUP, EVT_STOP_USING_GROUP, EVT_CLIENT_ID_CHANGED,
            EVT_DEVICE_PASSWORD, EVT_CLEAR_ALL_AUTOCONNECT, EVT_POWER_CYCLE_DEVICE,
            EVT_REFRESH_HUBS, EVT_HIDDEN_HUB_ADD, EVT_HIDDEN_HUB_REMOVE, EVT_AUTOCONNECT_GROUP,
            EVT_DISCONNECT_ALL_GROUPS, EVT_SET_GROUP_NICKNAME, EVT_RENAME_HUB,
            EVT_USE_ALL_HUB_ADDRESSES_CHANGED, EVT_TOGGLE_ASSIGN_VIRTUAL_PORT,
            EVT_AUTOFIND_IPV6_CHANGED, EVT_POWER_CYCLE_V2>();
  }

  // Grows until a test clears it; run() does so before each request.
  Events seen;

 private:
  // The fold binds each id to its own instance of record(), so the id is known at compile time
  // there and can choose the payload type.
  template <int... Ids>
  void bindAll() {
    (bindings.bind(Ids, &PostedEvents::record<Ids>, this), ...);
  }

  // Writes one line per event: the id as a number, then what it carries. An event with text gives
  // "61 text=Lab-HUB1", one without a payload only its id such as "114", and others the fields of
  // their payload. The numbers are the ids' real values, so giving an event another id changes the
  // expected texts in this file.
  template <int Id>
  void record(wxThreadEvent& event) {
    using Carried = CarriedBy<Id>;
    wxString text = wxString::Format("%d", Id);
    if constexpr (std::is_same_v<Carried, EventText>) {
      text += " text=" + event.GetString();
    } else if constexpr (!std::is_same_v<Carried, NoPayload>) {
      // An event that arrives without its payload is recorded as such, so the comparison in the
      // test fails with a readable text and nothing empty is dereferenced.
      const auto payload = takePayload<Id>(event);
      text += payload ? fieldsOf(*payload) : wxString(" <no payload>");
    }
    seen.emplace_back(text.utf8_str());
  }

  // Declared after seen and therefore destroyed before it, so the bindings are gone by the time
  // the vector that record() writes to is.
  EventBindings bindings;
};

std::string utf8(const wxString& text) { return std::string(text.utf8_str()); }

// What one request led to: its answer, and the events recorded in the order in which they were
// delivered.
struct Outcome {
  wxString answer;
  Events events;
};

class CommandWordsTest : public RunningEngine {
 protected:
  using Timing = CommandInterpreter::Timing;

  // The recorder must come after the engine, because handlers bound later run first.
  void SetUp() override {
    startWith();
    serve();
  }

  void TearDown() override { stopServing(); }

  // A fresh interpreter and recorder, bound after the engine's handlers so they run first.
  void serve(Timing timing = Timing{30s, 200ms}) {
    // Lets a test call serve() again after SetUp, for example for a longer limit: the earlier
    // interpreter and recorder are wound up before new ones take their place. The second value of
    // the timing is how long a word waits for the hub's report; its default of 200 ms keeps the
    // cases that must end in "FAILED" quick.
    stopServing();
    interpreter = std::make_unique<CommandInterpreter>(
        *engine, CommandInterpreter::Variant::Headless, false, timing);
    posted = std::make_unique<PostedEvents>();
  }

  void stopServing() {
    // The order matters. The stop ends requests that still wait, then the events they left in the
    // queue are delivered while the recorder is bound, and only then do both objects go. With the
    // recorder gone first, those events would reach the engine's own handlers and change it. The
    // check for null covers the call from the first serve().
    if (interpreter) interpreter->stop();
    deliverQueuedEvents();
    interpreter.reset();
    posted.reset();
  }

  std::future<wxString> send(const wxString& request) {
    // launch::async forces a thread of its own. A deferred task would run inside get() on the test
    // thread, and a word that waits for events would then block the very loop that delivers them.
    // The request is captured by copy because the caller's text may be gone before the thread
    // reads it.
    return std::async(std::launch::async,
                      [this, request] { return interpreter->processRequest(request, kSameUser).text(); });
  }

  // Delivers events until the answer is there; a stuck request is ended by the stop.
  wxString answerOf(std::future<wxString>& answer) {
    // A bare get() would block the test thread, which has to deliver the events that the request
    // may be waiting for. The loop therefore runs until the future is ready. If it gives up first,
    // the interpreter is stopped so that get() returns and the test fails instead of hanging.
    const bool answered = deliverEventsUntil([&] { return isReady(answer); });
    EXPECT_TRUE(answered);
    if (!answered) interpreter->stop();
    return answer.get();
  }

  // The answer and every event the request posted.
  Outcome run(const wxString& request) {
    // Events left over from an earlier request are delivered before the list is cleared, so that
    // they are not counted as this one's.
    deliverQueuedEvents();
    posted->seen.clear();
    auto answer = send(request);
    Outcome outcome{answerOf(answer), {}};
    // Words that do not wait can answer before their event has been delivered. This second round
    // collects what is still in the queue, so an empty list really means that nothing was posted.
    deliverQueuedEvents();
    outcome.events = posted->seen;
    return outcome;
  }

  wxString ask(const wxString& request) { return run(request).answer; }

  // The settings hold exactly these keys.
  void settingsAre(const std::map<wxString, wxString>& values) {
    // The reset comes first so that a key which a test leaves out is truly absent and the word
    // under test falls back to its default.
    engine->configReset();
    for (const auto& [key, value] : values) ASSERT_TRUE(engine->configWriteString(key, value));
  }

  void addHub(const ConnectionEvent& snapshot) {
    ASSERT_TRUE(engine->connectionRecords().applyConnection(snapshot));
  }

  // Lab-HUB1 (4.2.1) with group 3 and device 5, Old-HUB2 (4.2.0), a hub whose record has
  // no serial yet (id 6), and one on connection id 0.
  void addHubs() {
    // The odd hubs each serve a refusal. Old-HUB2 has no typed power cycle, New-Hub has no serial
    // for the words that need one, and Zero-Hub is there by name but "AUTOCONNECT HUB" still
    // refuses it. As single numbers, device 5 on connection 1 is 2^32 + 5 = 4294967301 and group 3
    // is 4294967299, which the tables use beside "Lab-HUB1.5" and "Lab-HUB1.3".
    addHub(hubNamed(1, "Lab-HUB1", "HUB1"));
    addHub(hubNamed(2, "Old-HUB2", "HUB2", 2, 0));
    addHub(hubNamed(6, "New-Hub", ""));
    addHub(hubNamed(0, "Zero-Hub", "HUB0"));
    engine->connectionRecords().applyGroup(group(1, 3, 1));
    engine->connectionRecords().applyDevice(device(1, 5, 1, kNobody, 3));
  }

  std::unique_ptr<CommandInterpreter> interpreter;
  std::unique_ptr<PostedEvents> posted;
};

// ---------------------------------------------------------------------------------------
// Addresses and the words that post one request

struct AnswerCase {
  const char* request;
  wxString answer;
};

// Each request is checked in two ways: as a whole through processRequest() on a helper thread, and
// then through dispatch(), which hands out the waiter that the first way keeps hidden.
TEST_F(CommandWordsTest, AddressErrorsPostNothingAndRegisterNoWaiter) {
  addHubs();
  // "HUB INFO,Lab-HUB1.5" fails because a hub word looks up its whole field as a name and cuts
  // nothing off. "POWER CYCLE PORT, " counts as an empty address, since the blanks around a field
  // are trimmed, and "-" is refused because no digit follows.
  const AnswerCase cases[] = {
      {"DEVICE INFO,Nowhere.5", kInvalidLower},
      {"DEVICE INFO,Lab-HUB1.", kInvalidLower},
      {"DISCONNECT DEVICE,Lab-HUB1.x", kInvalidLower},
      {"DISCONNECT DEVICE", kInvalidLower},
      {"GROUP INFO,Lab-HUB1.0", kInvalidLower},
      {"GROUP INFO,Lab-HUB1.256", kInvalidLower},
      {"DISCONNECT GROUP,3", kInvalidLower},
      {"DISCONNECT GROUP,4294967296", kInvalidLower},
      {"DISCONNECT GROUP,Nowhere.3", kInvalidLower},
      {"HUB INFO,Nowhere", kInvalidLower},
      {"HUB INFO,Lab-HUB1.5", kInvalidLower},
      {"HUB INFO", kInvalidLower},
      {"CONNECT DEVICE,Nowhere.5", kInvalid},
      {"CONNECT DEVICE,Lab-HUB1.4294967296,secret", kInvalid},
      {"CONNECT DEVICE,18446744073709551616", kInvalid},
      {"CONNECT DEVICE", kInvalid},
      {"DEVICE NAME,.5,Name", kInvalid},
      {"GROUP NAME,Lab-HUB1.0,Name", kInvalid},
      {"GROUP NAME,Lab-HUB1,Name", kInvalid},
      {"CONNECT GROUP,Lab-HUB1.256", kInvalid},
      {"CONNECT GROUP,Lab-HUB1.-1", kInvalid},
      {"ASSIGN PORT,Nowhere.5,on", kInvalid},
      {"ASSIGN PORT,-,on", kInvalid},
      {"POWER CYCLE,Lab-HUB1.5x", kInvalid},
      {"POWER CYCLE GROUP,Nowhere.1", kInvalid},
      {"POWER CYCLE PORT, ", kInvalid},
      {"AUTOCONNECT HUB,Nowhere", kInvalid},
      {"AUTOCONNECT HUB,Zero-Hub", kInvalid},
      {"AUTOCONNECT CLEAR HUB,Lab-HUB1.1", kInvalid},
      {"AUTOCONNECT GROUP,Lab-HUB1.0", kInvalid},
      {"AUTOCONNECT CLEAR GROUP,Nowhere.3", kInvalid},
      // A bare number below 2^32 has no connection id: no listing shows one, and no group
      // word takes it.
      {"CONNECT GROUP,7", kInvalid},
      {"DISCONNECT GROUP,7", kInvalidLower},
      {"GROUP NAME,7,x", kInvalid},
      {"GROUP INFO,1", kInvalidLower},
      {"AUTOCONNECT GROUP,3", kInvalid},
      {"AUTOCONNECT CLEAR GROUP,3", kInvalid},
  };
  for (const AnswerCase& test : cases) {
    const Outcome outcome = run(test.request);
    EXPECT_EQ(outcome.answer, test.answer) << test.request;
    EXPECT_EQ(outcome.events, Events{}) << test.request;
    // dispatch() fills this for a word that has to wait for a report. It must stay null here: a
    // refused address may not leave a listener behind, as no event was posted that could bring its
    // report. An error needs no waiting, so the call can be made on the test thread.
    std::shared_ptr<ListenFor> waiter;
    EXPECT_EQ(interpreter->dispatch(test.request, kSameUser, waiter).text(), test.answer) << test.request;
    EXPECT_EQ(waiter, nullptr) << test.request;
    deliverQueuedEvents();
    EXPECT_EQ(posted->seen, Events{}) << test.request;
  }
}

// The events are the complete list in order; an empty list means that the word must post nothing.
struct PostCase {
  const char* request;
  wxString answer;
  Events events;
};

// The waiting words answer "FAILED" here: no hub report comes within the shortened limit.
TEST_F(CommandWordsTest, WordsPostTheirRequestsWithTheParsedAddress) {
  addHubs();
  // An empty password counts as none, so event 63 is posted and not 88. Connection 18 has no
  // record: "CONNECT DEVICE,77309411333" is still posted, since the number form needs no lookup,
  // but the typed power cycle is refused, as no version is known. Type 1 is a group and type 2 a
  // port, both carried in the field "address". Hosts without a port get 18574, and "hub:abc" gets
  // port 0. The hidden-hub words do not look for identifiers, so 22 characters are a host there.
  const std::vector<PostCase> cases = {
      {"CONNECT DEVICE,Lab-HUB1.5", "FAILED", {"63 address=5 connectionId=1"}},
      {"connect device , lab-hub1.5 , secret pass ",
       "FAILED",
       {"88 address=5 connectionId=1 string=secret pass"}},
      {"CONNECT DEVICE,Lab-HUB1.5,,", "FAILED", {"63 address=5 connectionId=1"}},
      {"CONNECT DEVICE,Lab-HUB1.5,", "FAILED", {"63 address=5 connectionId=1"}},
      {"CONNECT DEVICE,77309411333", "FAILED", {"63 address=5 connectionId=18"}},
      {"DISCONNECT DEVICE,4294967301", "FAILED", {"64 address=5 connectionId=1"}},
      {"CONNECT GROUP,Lab-HUB1.3", "FAILED", {"65 group=3 connectionId=1"}},
      {"DISCONNECT GROUP,Lab-HUB1.255", "FAILED", {"66 group=255 connectionId=1"}},
      {"CONNECT GROUP,4294967299", "FAILED", {"65 group=3 connectionId=1"}},
      {"DEVICE NAME,Lab-HUB1.5,Scanner A", "OK", {"30 address=5 connectionId=1 string=Scanner A"}},
      {"DEVICE NAME,Lab-HUB1.5", "OK", {"30 address=5 connectionId=1 string="}},
      {"GROUP NAME,Lab-HUB1.3,Printers", "OK", {"116 address=3 connectionId=1 string=Printers"}},
      {"GROUP NAME,4294967299,Printers", "OK", {"116 address=3 connectionId=1 string=Printers"}},
      {"POWER CYCLE,Lab-HUB1.5", "OK", {"96 address=5 connectionId=1"}},
      {"POWER CYCLE,Old-HUB2.7", "OK", {"96 address=7 connectionId=2"}},
      {"POWER CYCLE GROUP,Lab-HUB1.3", "OK", {"125 address=3 connectionId=1 powerCycleType=1"}},
      {"POWER CYCLE PORT,4294967301", "OK", {"125 address=5 connectionId=1 powerCycleType=2"}},
      {"POWER CYCLE GROUP,Old-HUB2.3", kNoTypedCycle, {}},
      {"POWER CYCLE PORT,77309411333", kNoTypedCycle, {}},
      {"DISCONNECT ALL GROUPS", "OK", {"114"}},
      {"CLEAR LOG", "OK", {"47"}},
      {"REFRESH HUBS", "OK", {"108"}},
      {"AUTOCONNECT CLEAR ALL", "OK", {"93 target=*"}},
      {"KNOWN HUB ADD,RM02-Hub.local.", "OK", {"25 host=RM02-Hub.local. port=18574"}},
      {"KNOWN HUB ADD,RM02-Hub.local.:18574", "OK", {"25 host=RM02-Hub.local. port=18574"}},
      {"KNOWN HUB ADD,10.1.2.3:9000", "OK", {"25 host=10.1.2.3 port=9000"}},
      {"KNOWN HUB ADD,[fe80::1]:9000", "OK", {"25 host=[fe80::1] port=9000"}},
      {"KNOWN HUB ADD,fe80::1:2", "OK", {"25 host=fe80::1:2 port=18574"}},
      {"KNOWN HUB ADD,hub:abc", "OK", {"25 host=hub port=0"}},
      {"KNOWN HUB ADD", "OK", {"25 host= port=18574"}},
      {"KNOWN HUB ADD,ABCDEFGHIJKLMNOPQRSTUV", "OK", {"27 string=ABCDEFGHIJKLMNOPQRSTUV"}},
      {"KNOWN HUB ADD,ABCDEFGHIJKLMNOPQRSTU", "OK", {"25 host=ABCDEFGHIJKLMNOPQRSTU port=18574"}},
      {"KNOWN HUB REMOVE,ABCDEFGHIJKLMNOPQRSTUV", "OK", {"28 string=ABCDEFGHIJKLMNOPQRSTUV"}},
      {"KNOWN HUB REMOVE,ABCDEFGHIJ.LMNOPQRSTUV",
       "OK",
       {"26 host=ABCDEFGHIJ.LMNOPQRSTUV port=18574"}},
      {"KNOWN HUB REMOVE,[fe80::1]:9", "OK", {"26 host=[fe80::1] port=9"}},
      {"HIDDEN HUB ADD,ABCDEFGHIJKLMNOPQRSTUV",
       "OK",
       {"110 host=ABCDEFGHIJKLMNOPQRSTUV port=18574"}},
      {"HIDDEN HUB ADD,hub.local:1", "OK", {"110 host=hub.local port=1"}},
      {"HIDDEN HUB REMOVE,fe80::2", "OK", {"111 host=fe80::2 port=18574"}},
      {"HUB NAME,Lab-HUB1:18574,Office",
       "OK",
       {"117 hostnameColonPort=Lab-HUB1:18574 serverSerial= serverName=Office"}},
      {"HUB NAME,Lab-HUB1", "OK", {"117 hostnameColonPort=Lab-HUB1 serverSerial= serverName="}},
      {"HUB NAME,Elsewhere:1,Far",
       "OK",
       {"117 hostnameColonPort=Elsewhere:1 serverSerial= serverName=Far"}},
      {"HUB NAME,New-Hub,Office", kNoSerial, {}},
      {"HUB NAME,new-hub:18574,Office", kNoSerial, {}},
  };
  for (const PostCase& test : cases) {
    // The cases share one engine. They do not affect each other, because the recorder keeps the
    // posted events and the model stays as addHubs() left it.
    const Outcome outcome = run(test.request);
    EXPECT_EQ(outcome.answer, test.answer) << test.request;
    EXPECT_EQ(outcome.events, test.events) << test.request;
  }
}

enum class ReportKind { Device, Group };

// The state and the holder are what the hub reports back: 2 and this client after a connect, 1 and
// nobody after a disconnect.
struct AcknowledgementCase {
  const char* request;
  const char* posted;
  ReportKind report;
  std::uint8_t state;
  std::uint8_t heldBy;
};

TEST_F(CommandWordsTest, WaitingWordsAnswerOkWhenTheHubReports) {
  addHubs();
  // Raises the wait for a report from 200 ms to 20 s, so that a slow machine does not turn "OK"
  // into "FAILED" while the test is still preparing the report.
  serve(Timing{30s, 20s});
  // The second case ends with the same report as the first, state 2 held by this client. A report
  // that repeats what is already known must end the wait too.
  const AcknowledgementCase cases[] = {
      {"CONNECT DEVICE,Lab-HUB1.5", "63 address=5 connectionId=1", ReportKind::Device, 2,
       kThisClient},
      {"CONNECT DEVICE,Lab-HUB1.5,pw", "88 address=5 connectionId=1 string=pw", ReportKind::Device,
       2, kThisClient},
      {"DISCONNECT DEVICE,Lab-HUB1.5", "64 address=5 connectionId=1", ReportKind::Device, 1,
       kNobody},
      {"CONNECT GROUP,Lab-HUB1.3", "65 group=3 connectionId=1", ReportKind::Group, 2, kThisClient},
      {"DISCONNECT GROUP,lab-hub1.3", "66 group=3 connectionId=1", ReportKind::Group, 1, kNobody},
  };
  for (const AcknowledgementCase& test : cases) {
    posted->seen.clear();
    auto answer = send(test.request);
    // The report goes out as the hub would send it: once the request is on its way.
    ASSERT_TRUE(deliverEventsUntil([&] { return !posted->seen.empty(); })) << test.request;
    EXPECT_EQ(posted->seen, Events{test.posted}) << test.request;
    // The request has been posted but nothing has been reported, so an answer at this point would
    // mean that the word does not wait for the hub.
    EXPECT_FALSE(isReady(answer)) << test.request;
    if (test.report == ReportKind::Device) {
      // The recorder does not bind the two report events, so they go on to the engine's handlers,
      // which is how the waiting request learns of them.
      post<EVT_DEVICE_INFO>(device(1, 5, test.state, test.heldBy, 3));
    } else {
      post<EVT_GROUP_INFO>(group(1, 3, test.state, test.heldBy));
    }
    EXPECT_EQ(answerOf(answer), "OK") << test.request;
  }
}

TEST_F(CommandWordsTest, ReportWordsAnswerTheEngineReports) {
  addHubs();
  // The reports are taken once, before the requests run; they stay right because these words post
  // nothing and the model does not change. A well-formed address with no record behind it, such as
  // "Lab-HUB1.6" or connection 18, gives an empty answer and not an address error.
  const std::vector<std::pair<const char*, wxString>> cases = {
      {"DEVICE INFO,Lab-HUB1.5", engine->deviceInfo(5, 1)},
      {"DEVICE INFO,4294967301", engine->deviceInfo(5, 1)},
      {"DEVICE INFO,Lab-HUB1.6", ""},
      {"DEVICE INFO,77309411333", ""},
      {"GROUP INFO,lab-hub1.3", engine->groupInfo(3, 1)},
      {"GROUP INFO,4294967299", engine->groupInfo(3, 1)},
      {"GROUP INFO,Lab-HUB1.4", ""},
      {"HUB INFO,LAB-HUB1", engine->hubInfo(1)},
      {"HUB INFO,Old-HUB2", engine->hubInfo(2)},
      {"GET FULL STATE", wxString::FromUTF8(engine->getFullState())},
  };
  for (const auto& [request, report] : cases) {
    const Outcome outcome = run(request);
    EXPECT_EQ(outcome.answer, report) << request;
    EXPECT_EQ(outcome.events, Events{}) << request;
  }
  // The reports above are not empty by accident of an empty model.
  EXPECT_NE(engine->deviceInfo(5, 1), "");
  EXPECT_NE(engine->groupInfo(3, 1), "");
  EXPECT_NE(engine->hubInfo(1), "");
}

struct LookAlikeHub {
  std::uint16_t connectionId;
  const char* name;
  const char* shownAs;  // the hub part of its items' addresses; nullptr for the number form
};

// Every address the detailed list and the device and group reports show, typed back into the
// report words and the renaming words, names the item of its own line: for two hubs of exactly
// one name, the name behind a blank, in other letters' case, with a comma (which ends a
// command's field), of blanks only, empty, and two that only show one name, beside hubs whose
// names name them. Each hub has group 1 and device 305, which their nicknames and serials tell
// apart.
TEST_F(CommandWordsTest, EveryAddressShownNamesTheItemOfItsLine) {
  // Only three hubs are shown by name. "Twin" keeps its name on the lowest id, and the other
  // spellings of it get numbers. "Solo\t" is shown without its tab because no other hub competes
  // for "Solo", while "\tDuo" and "Duo\n" would both show as "Duo" and so neither does.
  const LookAlikeHub hubs[] = {
      {1, "Twin", "Twin"},    {2, " Twin", nullptr},
      {3, "Twin", nullptr},   {4, "twin", nullptr},
      {5, "Co,mma", nullptr}, {6, " \t", nullptr},
      {7, "", nullptr},       {8, "\tDuo", nullptr},
      {9, "Duo\n", nullptr},  {10, "Plain Hub", "Plain Hub"},
      {11, "Solo\t", "Solo"},
  };
  for (const LookAlikeHub& hub : hubs) {
    const wxString id = wxString::Format("%u", static_cast<unsigned>(hub.connectionId));
    addHub(hubNamed(hub.connectionId, hub.name, "HUB" + id));
    GroupEvent bench = group(hub.connectionId, 1, 1);
    // The nickname and, below, the serial carry the connection id, so that the report of a wrong
    // hub cannot equal the expected one although the names look alike.
    bench.nickname = "Bench " + id;
    engine->connectionRecords().applyGroup(bench);
    DeviceEvent store = device(hub.connectionId, 305, 1);
    store.deviceSerial = "S" + id;
    engine->connectionRecords().applyDevice(store);
  }
  // Fetched once for all hubs. The renaming further down does not make it stale, because the
  // recorder holds back the rename events and the records keep their names.
  const wxString full = ask("LIST FULL");
  for (const LookAlikeHub& hub : hubs) {
    for (const bool isGroup : {true, false}) {
      const std::uint32_t number = isGroup ? 1 : 305;
      const wxString report = isGroup ? engine->groupInfo(1, hub.connectionId)
                                      : engine->deviceInfo(305, hub.connectionId);
      const wxString item = wxString::Format("%s %u of hub %u", isGroup ? "group" : "device",
                                             number, static_cast<unsigned>(hub.connectionId));
      // Without a usable name the address is the connection id shifted up by 32 bits plus the
      // number: device 305 of hub 3 is 3 * 4294967296 + 305 = 12884902193. The widening before the
      // shift is needed, as the id itself has only 16 bits.
      const wxString expected =
          hub.shownAs
              ? wxString::Format("%s.%u", hub.shownAs, number)
              : wxString::Format(
                    "%llu", (static_cast<unsigned long long>(hub.connectionId) << 32) + number);
      // The item's line stands right before its report; both show its address.
      const int at = full.Find("\n" + indentLines(report, isGroup ? 6 : 10));
      ASSERT_NE(at, wxNOT_FOUND) << item << "\n" << full;
      const wxString line = full.Left(at).AfterLast('\n');
      // The first address is what stands in the last pair of brackets of the item's line, the
      // second what follows the first blank in the first line of the report.
      for (const wxString& address :
           {line.BeforeLast(')').AfterLast('('), report.BeforeFirst('\n').AfterFirst(' ')}) {
        const wxString why = item + " shown as " + address;
        EXPECT_EQ(address, expected) << why;
        EXPECT_EQ(ask((isGroup ? "GROUP INFO," : "DEVICE INFO,") + address), report) << why;
        const Outcome renamed = run((isGroup ? "GROUP NAME," : "DEVICE NAME,") + address + ",New");
        // Events 116 and 30 both carry the number in "address", for a group as well. The
        // connection id in them proves that the typed address led to this hub and not to its
        // look-alike.
        EXPECT_EQ(renamed.events,
                  Events{utf8(wxString::Format("%d address=%u connectionId=%u string=New",
                                               isGroup ? 116 : 30, number,
                                               static_cast<unsigned>(hub.connectionId)))})
            << why;
      }
    }
  }
}

// ---------------------------------------------------------------------------------------
// Settings read by the words, never written by them

struct AssignPortCase {
  // The setting is a comma-separated list of entries like "3=HUB1.5": a number, then the hub's
  // serial and the device address.
  const char* assigned;  // "/General/AssignedVirtualPorts", nullptr for absent
  const char* request;
  wxString answer;
  bool posts;
};

TEST_F(CommandWordsTest, AssignPortTogglesOnlyWhenTheStateMustChange) {
  addHubs();
  const std::string toggle = "121 address=5 connectionId=1";
  // The device counts as assigned when some entry's part behind "=" is exactly "HUB1.5", wherever
  // it stands in the list and whatever number is before it. "HUB1.55", "HUB11.5" and "XHUB1.5"
  // contain or resemble it and must not match. When nothing has to change the answer is empty and
  // not "OK", unlike the other on and off words.
  const AssignPortCase cases[] = {
      {"3=HUB1.5", "ASSIGN PORT,Lab-HUB1.5,on", "", false},
      {"3=HUB1.5", "ASSIGN PORT,Lab-HUB1.5,ON", "", false},
      {"3=HUB1.5", "ASSIGN PORT,Lab-HUB1.5,1", "", false},
      {"3=HUB1.5", "ASSIGN PORT,Lab-HUB1.5", "OK", true},
      {"3=HUB1.5", "ASSIGN PORT,Lab-HUB1.5,off", "OK", true},
      {"3=HUB1.5", "ASSIGN PORT,Lab-HUB1.5,0", "OK", true},
      {"3=HUB1.5", "ASSIGN PORT,Lab-HUB1.5,TRUE", "OK", true},
      {"3=HUB1.5", "ASSIGN PORT,Lab-HUB1.5,yes", "OK", true},
      {"1=HUB2.9,3=HUB1.5", "ASSIGN PORT,4294967301,on", "", false},
      {"3=HUB1.5,1=HUB2.9", "ASSIGN PORT,lab-hub1.5,On", "", false},
      {"1=HUB2.9,3=HUB1.5,4=HUB1.6", "ASSIGN PORT,Lab-HUB1.5,on", "", false},
      {nullptr, "ASSIGN PORT,Lab-HUB1.5", "OK", true},
      {nullptr, "ASSIGN PORT,Lab-HUB1.5,oN", "OK", true},
      {nullptr, "ASSIGN PORT,Lab-HUB1.5,off", "", false},
      {nullptr, "ASSIGN PORT,Lab-HUB1.5,TRUE", "", false},
      {"", "ASSIGN PORT,Lab-HUB1.5,1", "OK", true},
      // Neighbours that only look alike are not this device's assignment.
      {"3=HUB1.55,4=HUB11.5,5=XHUB1.5,6=HUB1.50", "ASSIGN PORT,Lab-HUB1.5,on", "OK", true},
      {"3=HUB2.5", "ASSIGN PORT,Lab-HUB1.5,on", "OK", true},
  };
  for (const AssignPortCase& test : cases) {
    std::map<wxString, wxString> settings;
    if (test.assigned) settings["/General/AssignedVirtualPorts"] = test.assigned;
    settingsAre(settings);
    const Outcome outcome = run(test.request);
    const wxString why =
        wxString::Format("%s with '%s'", test.request, test.assigned ? test.assigned : "<absent>");
    EXPECT_EQ(outcome.answer, test.answer) << why;
    EXPECT_EQ(outcome.events, test.posts ? Events{toggle} : Events{}) << why;
    // The word only posts the toggle. With the recorder in front of the engine the stored list
    // must come out as it went in.
    EXPECT_EQ(setting("/General/AssignedVirtualPorts"), test.assigned ? test.assigned : "<absent>")
        << why;
  }
  // A hub whose serial is not known, and a connection id with no record at all.
  for (const char* request : {"ASSIGN PORT,New-Hub.5,on", "ASSIGN PORT,77309411333"}) {
    const Outcome outcome = run(request);
    EXPECT_EQ(outcome.answer, kInvalid) << request;
    EXPECT_EQ(outcome.events, Events{}) << request;
  }
}

struct OnOffCase {
  const char* request;
  const char* key;
  const char* stored;  // nullptr for absent
  bool posts;
};

TEST_F(CommandWordsTest, OnOffWordsPostTheirFlipOnlyWhenNeeded) {
  // Each setting's key with the id of the event that flips it. at() throws for a key that is not
  // here, so a new case needs its key added.
  const std::map<std::string, std::string> flips = {
      {"/General/AutoFind", "52"},
      {"/General/BonjourIPv6", "124"},
      {"/General/UseAllHubAddresses", "120"},
      {"/AutoShare/All", "53"},
  };
  // An absent key takes the word's own default, and the cases show which: "AUTOFIND IPV6,on" posts
  // nothing, so IPv6 is on by default, while "USEALLHUBADDRS,off" posts nothing, so that one is
  // off. "AUTOFIND,yes" asks for off, as for every text other than "1" and "on". The answer is
  // "OK" whether or not a flip was posted.
  const OnOffCase cases[] = {
      {"AUTOFIND", "/General/AutoFind", "1", true},
      {"AUTOFIND", "/General/AutoFind", "0", true},
      {"AUTOFIND,ON", "/General/AutoFind", "1", false},
      {"autofind,on", "/General/AutoFind", "0", true},
      {"AUTOFIND,1", "/General/AutoFind", "0", true},
      {"AUTOFIND,OFF", "/General/AutoFind", "1", true},
      {"AUTOFIND,yes", "/General/AutoFind", "1", true},
      {"AUTOFIND,yes", "/General/AutoFind", "0", false},
      // Started with auto-find off: that is the default here.
      {"AUTOFIND,off", "/General/AutoFind", nullptr, false},
      {"AUTOFIND,on", "/General/AutoFind", nullptr, true},
      {"AUTOFIND IPV6", "/General/BonjourIPv6", nullptr, true},
      {"AUTOFIND IPV6,on", "/General/BonjourIPv6", nullptr, false},
      {"AUTOFIND IPV6,0", "/General/BonjourIPv6", nullptr, true},
      {"AUTOFIND IPV6,on", "/General/BonjourIPv6", "0", true},
      {"USEALLHUBADDRS", "/General/UseAllHubAddresses", nullptr, true},
      {"USEALLHUBADDRS,off", "/General/UseAllHubAddresses", nullptr, false},
      {"USEALLHUBADDRS,On", "/General/UseAllHubAddresses", "1", false},
      {"AUTOCONNECT ALL", "/AutoShare/All", nullptr, true},
      {"AUTOCONNECT ALL,on", "/AutoShare/All", nullptr, true},
      {"AUTOCONNECT ALL,1", "/AutoShare/All", "1", false},
      {"AUTOCONNECT ALL,TRUE", "/AutoShare/All", "1", true},
      {"AUTOCONNECT ALL,false", "/AutoShare/All", "0", false},
  };
  for (const OnOffCase& test : cases) {
    std::map<wxString, wxString> settings;
    if (test.stored) settings[test.key] = test.stored;
    settingsAre(settings);
    const Outcome outcome = run(test.request);
    const wxString why =
        wxString::Format("%s with %s", test.request, test.stored ? test.stored : "<absent>");
    EXPECT_EQ(outcome.answer, "OK") << why;
    EXPECT_EQ(outcome.events, test.posts ? Events{flips.at(test.key)} : Events{}) << why;
    EXPECT_EQ(setting(test.key), test.stored ? test.stored : "<absent>") << why;
  }
}

struct AutoconnectCase {
  const char* request;
  const char* rule;  // the value of the rule's key, nullptr for absent
  Events events;
};

TEST_F(CommandWordsTest, AutoconnectWordsFlipTheRuleOnlyWhenNeeded) {
  addHubs();
  // The rules are stored under the hub's qualified name, here its serial, and not under the name
  // typed in the request. The two checks below fix the form of the keys; with another form the
  // settings written for each case would not be the ones the words read.
  const wxString hubKey = autoShareKey(engine->getQualifiedHubName(1));
  const wxString groupKey = autoConnectKey(engine->getQualifiedHubName(1), 3);
  ASSERT_EQ(hubKey, "/AutoShare/HUB1");
  ASSERT_EQ(groupKey, "/AutoConnect/HUB1.3");
  // The hub word passes its text on just as it was typed, "lab-hub1" included, whereas the group
  // word passes the parsed numbers. The event is a flip, so "CLEAR" may post it only when the rule
  // is "1"; for an absent rule, "0" or "yes" it would switch the rule on.
  const AutoconnectCase hubCases[] = {
      {"AUTOCONNECT HUB,Lab-HUB1", nullptr, {"61 text=Lab-HUB1"}},
      {"AUTOCONNECT HUB,lab-hub1", "0", {"61 text=lab-hub1"}},
      {"AUTOCONNECT HUB,Lab-HUB1", "1", {}},
      {"AUTOCONNECT CLEAR HUB,LAB-HUB1", "1", {"61 text=LAB-HUB1"}},
      {"AUTOCONNECT CLEAR HUB,Lab-HUB1", nullptr, {}},
      {"AUTOCONNECT CLEAR HUB,Lab-HUB1", "0", {}},
      {"AUTOCONNECT CLEAR HUB,Lab-HUB1", "yes", {}},
  };
  const AutoconnectCase groupCases[] = {
      {"AUTOCONNECT GROUP,Lab-HUB1.3", nullptr, {"113 group=3 connectionId=1"}},
      {"AUTOCONNECT GROUP,lab-hub1.3", "0", {"113 group=3 connectionId=1"}},
      {"AUTOCONNECT GROUP,4294967299", "0", {"113 group=3 connectionId=1"}},
      {"AUTOCONNECT GROUP,Lab-HUB1.3", "1", {}},
      {"AUTOCONNECT CLEAR GROUP,Lab-HUB1.3", "1", {"113 group=3 connectionId=1"}},
      {"AUTOCONNECT CLEAR GROUP,Lab-HUB1.3", nullptr, {}},
      // Another group's rule is not this one's.
      {"AUTOCONNECT CLEAR GROUP,Lab-HUB1.4", "1", {}},
  };
  // Runs one case with the given key as the only setting, or with none at all when the case has no
  // rule, and then checks that the word left the stored rule alone.
  const auto check = [this](const AutoconnectCase& test, const wxString& key) {
    std::map<wxString, wxString> settings;
    if (test.rule) settings[key] = test.rule;
    settingsAre(settings);
    const Outcome outcome = run(test.request);
    const wxString why =
        wxString::Format("%s with %s", test.request, test.rule ? test.rule : "<absent>");
    EXPECT_EQ(outcome.answer, "OK") << why;
    EXPECT_EQ(outcome.events, test.events) << why;
    EXPECT_EQ(setting(key), test.rule ? test.rule : "<absent>") << why;
  };
  for (const AutoconnectCase& test : hubCases) check(test, hubKey);
  for (const AutoconnectCase& test : groupCases) check(test, groupKey);
  // A hub whose qualified name is empty (no serial yet) has no rule to flip.
  for (const char* request : {"AUTOCONNECT HUB,New-Hub", "AUTOCONNECT GROUP,New-Hub.1"}) {
    const Outcome outcome = run(request);
    EXPECT_EQ(outcome.answer, kInvalid) << request;
    EXPECT_EQ(outcome.events, Events{}) << request;
  }
}

struct HubListCase {
  const char* request;
  const char* key;
  const char* stored;  // nullptr for absent
  wxString answer;
  Events events;
};

TEST_F(CommandWordsTest, HubListsAreListedAndRemovedItemByItem) {
  const char* known = "/Settings/ManualHubs";
  const char* hidden = "/Settings/HiddenHubs";
  // In a listing each item ends with a line break, so an empty item is an empty line and ",a:1,"
  // gives "\na:1\n". Removing all posts one event per stored item, in order. The known list sends
  // a 22-character identifier as event 28; the other items are cut at their last colon as
  // storedHubOf does, so "fe80::2" goes out as host "fe80:" and port 2.
  const HubListCase cases[] = {
      {"KNOWN HUB LIST", known, nullptr, "", {}},
      {"KNOWN HUB LIST", known, "", "", {}},
      {"KNOWN HUB LIST", known, "a.local:18574,[fe80::1]:9", "a.local:18574\n[fe80::1]:9\n", {}},
      {"KNOWN HUB LIST", known, ",a:1,", "\na:1\n", {}},
      {"HIDDEN HUB LIST", hidden, "h:1,,g:2", "h:1\n\ng:2\n", {}},
      {"HIDDEN HUB LIST", hidden, nullptr, "", {}},
      {"KNOWN HUB REMOVE ALL", known, nullptr, "OK", {}},
      {"KNOWN HUB REMOVE ALL",
       known,
       "a.local:18574,b.local:1",
       "OK",
       {"26 host=a.local port=18574", "26 host=b.local port=1"}},
      {"KNOWN HUB REMOVE ALL",
       known,
       "ABCDEFGHIJKLMNOPQRSTUV,[fe80::1]:9000,fe80::2,,4711,noport,ABCDEFGHIJ.LMNOPQRSTUV",
       "OK",
       {"28 string=ABCDEFGHIJKLMNOPQRSTUV", "26 host=[fe80::1] port=9000", "26 host=fe80: port=2",
        "26 host= port=0", "26 host= port=4711", "26 host= port=0", "26 host= port=0"}},
      {"HIDDEN HUB REMOVE ALL",
       hidden,
       "ABCDEFGHIJKLMNOPQRSTUV,h.local:7,",
       "OK",
       {"111 host= port=0", "111 host=h.local port=7"}},
      {"HIDDEN HUB REMOVE ALL", hidden, "", "OK", {}},
  };
  for (const HubListCase& test : cases) {
    std::map<wxString, wxString> settings;
    if (test.stored) settings[test.key] = test.stored;
    settingsAre(settings);
    const Outcome outcome = run(test.request);
    const wxString why =
        wxString::Format("%s with '%s'", test.request, test.stored ? test.stored : "<absent>");
    EXPECT_EQ(outcome.answer, test.answer) << why;
    EXPECT_EQ(outcome.events, test.events) << why;
    // The items leave the list only through the posted events, which the recorder holds back, so
    // the setting must still be whole after "REMOVE ALL".
    EXPECT_EQ(setting(test.key), test.stored ? test.stored : "<absent>") << why;
  }
}

// ---------------------------------------------------------------------------------------
// Settings written by the words

TEST_F(CommandWordsTest, SetClientIdWritesTheIdThenClosesAndRefreshes) {
  for (const char* id : {"Bench-9", ""}) {
    // Starts from another value so that the write shows, also when the new id is empty and has to
    // replace it and not be ignored.
    settingsAre({{"/Settings/ClientId", "Before"}});
    const Outcome outcome = run(wxString("SET CLIENTID,") + id);
    EXPECT_EQ(outcome.answer, "OK") << id;
    // The order is part of the check: the change of id comes first and the refresh of the hubs
    // after it.
    EXPECT_EQ(outcome.events, (Events{"68", "108"})) << id;
    EXPECT_EQ(setting("/Settings/ClientId"), id);
  }
  const Outcome bare = run("set clientid");
  EXPECT_EQ(bare.answer, "OK");
  EXPECT_EQ(setting("/Settings/ClientId"), "");
}

TEST_F(CommandWordsTest, SetKeepAlivesWritesClampedValues) {
  // Each value is raised to its own lowest bound separately: "0,5" is stored as 1 and 15, "-3,16"
  // as 1 and 16. Missing fields and text that is no number count as too small, and the blanks
  // around a field are dropped. The values are written directly, with no event.
  const struct {
    const char* request;
    const char* period;
    const char* timeout;
  } cases[] = {
      {"SET KEEPALIVES,0,5", "1", "15"},      {"SET KEEPALIVES,10,60", "10", "60"},
      {"SET KEEPALIVES", "1", "15"},          {"SET KEEPALIVES,abc,14", "1", "15"},
      {"SET KEEPALIVES,-3,16", "1", "16"},    {"SET KEEPALIVES,2", "2", "15"},
      {"set keepalives, 7 , 15 ", "7", "15"},
  };
  for (const auto& test : cases) {
    settingsAre({});
    const Outcome outcome = run(test.request);
    EXPECT_EQ(outcome.answer, "OK") << test.request;
    EXPECT_EQ(outcome.events, Events{}) << test.request;
    EXPECT_EQ(setting("/Transport/KeepAlivePeriod"), test.period) << test.request;
    EXPECT_EQ(setting("/Transport/KeepAliveTimeout"), test.timeout) << test.request;
  }
}

// ---------------------------------------------------------------------------------------
// Files: certificates, the support archive and the log

TEST_F(CommandWordsTest, CertificatesAreListedAndRemovedOnlyInTheirDirectory) {
  // The files cover one rule each: only names ending in ".pem" are listed, "ab" is there but too
  // short to be removed, and "a0b.pem" is the file that the request "a/b.pem" reaches, because a
  // slash in the name is replaced by "0".
  const wxString certificates = directory.file("rmxucerts");
  ASSERT_TRUE(wxMkdir(certificates, 0700));
  EXPECT_EQ(ask("CERTIFICATE LIST"), "");
  TempDir::write(certificates + "/hub1.pem", "one");
  TempDir::write(certificates + "/notes.txt", "not listed");
  TempDir::write(certificates + "/a0b.pem", "slash");
  TempDir::write(certificates + "/ab", "short");
  const wxString listed = ask("CERTIFICATE LIST");
  // A directory gives its entries in no fixed order, so both orders are right.
  EXPECT_TRUE(listed == "hub1.pem\na0b.pem\n" || listed == "a0b.pem\nhub1.pem\n") << listed;

  // The replaced slash keeps a request inside the directory: "../rmxu.ini" becomes the single name
  // "..0rmxu.ini", which does not exist. The last case repeats a removal that has worked, and the
  // second time the file is missing.
  const struct {
    const char* request;
    wxString answer;
    const char* removed;  // nullptr when no file may go
  } cases[] = {
      {"CERTIFICATE REMOVE,ab", "ERROR", nullptr},
      {"CERTIFICATE REMOVE,a/", "ERROR", nullptr},
      {"CERTIFICATE REMOVE", "ERROR", nullptr},
      {"CERTIFICATE REMOVE,../rmxu.ini", "ERROR", nullptr},
      {"CERTIFICATE REMOVE,missing.pem", "ERROR", nullptr},
      {"CERTIFICATE REMOVE,a/b.pem", "OK", "a0b.pem"},
      {"CERTIFICATE REMOVE,hub1.pem", "OK", "hub1.pem"},
      {"CERTIFICATE REMOVE,hub1.pem", "ERROR", nullptr},
  };
  for (const auto& test : cases) {
    const std::vector<const char*> before = {"hub1.pem", "a0b.pem", "notes.txt", "ab"};
    // What was there before this case is noted, because earlier cases have removed files.
    // Afterwards each file must be present exactly if it was before and is not the one this case
    // removes, so a wrong file that goes is noticed too.
    std::vector<bool> present;
    for (const char* name : before) present.push_back(TempDir::exists(certificates + "/" + name));
    const Outcome outcome = run(test.request);
    EXPECT_EQ(outcome.answer, test.answer) << test.request;
    EXPECT_EQ(outcome.events, Events{}) << test.request;
    for (std::size_t i = 0; i < before.size(); ++i) {
      const bool goes = test.removed && std::string(test.removed) == before[i];
      EXPECT_EQ(TempDir::exists(certificates + "/" + before[i]), present[i] && !goes)
          << test.request << ": " << before[i];
    }
    EXPECT_TRUE(TempDir::exists(iniPath())) << test.request;
  }
  EXPECT_EQ(ask("CERTIFICATE LIST"), "");
}

// Returns all that the shell command writes to its standard output, and an empty string if it
// cannot be started. The exit status is not looked at; callers judge by the text, so a command
// that fails without output makes their comparison fail.
std::string commandOutput(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char chunk[4096];
  for (std::size_t count; (count = fread(chunk, 1, sizeof chunk, pipe)) > 0;) {
    output.append(chunk, count);
  }
  pclose(pipe);
  return output;
}

TEST_F(CommandWordsTest, SupportFileKeepsTheRestOfTheRequestAsTheDescription) {
  // Every optional command skipped: the archive is quick and its commands are not the point.
  settingsAre({{"/General/SupportFileSkip", "496"}});
  const wxString archive = directory.file("rmxumanager_support.bin");
  // Everything behind the first comma is one description here: the inner commas, blanks and
  // capitals stay, and only the blanks at both ends go. For other words the same commas would
  // separate fields.
  const Outcome outcome = run("support file, Os: Test, with commas ,User: tester ");
  EXPECT_EQ(outcome.answer, "rmxumanager_support.bin written to: " + directory.path());
  EXPECT_EQ(outcome.events, Events{});
  const std::string versions =
      commandOutput("unzip -p '" + utf8(archive) + "' versions.txt 2>/dev/null");
  // rfind() with position 0 can match only at the start, so this asks whether the text begins with
  // the description; the rest of versions.txt depends on the machine.
  EXPECT_EQ(versions.rfind("Os: Test, with commas ,User: tester", 0), 0u) << versions;

  // Without a description the archive describes this system.
  ASSERT_TRUE(wxRemoveFile(archive));
  EXPECT_EQ(ask("SUPPORT FILE"), "rmxumanager_support.bin written to: " + directory.path());
  const std::string own =
      commandOutput("unzip -p '" + utf8(archive) + "' versions.txt 2>/dev/null");
  EXPECT_EQ(own.rfind(utf8(getSystemDescription()), 0), 0u) << own;

  // An archive that cannot be written is answered as the archive reported it.
  ASSERT_TRUE(wxRemoveFile(archive));
  // A directory with a file in it takes the archive's place. It can neither be written as a file
  // nor removed like an empty directory, so creating the archive fails for any user, also for one
  // whom file permissions would not stop.
  ASSERT_TRUE(wxMkdir(archive, 0700));
  TempDir::write(archive + "/keep", "x");
  const wxString failed = ask("SUPPORT FILE,Os: Test");
  EXPECT_TRUE(failed.StartsWith("ERROR: ")) << failed;
  EXPECT_EQ(failed, engine->CreateSupportZip("Os: Test"));
}

class ShowLogTest : public CommandWordsTest {
 protected:
  // Empty so that no engine starts before the test has written its log file; startLoggingTo() does
  // the work of SetUp instead.
  void SetUp() override {}

  void startLoggingTo(const wxString& logPath) {
    // The interpreter is built on a reference to the engine, so it must be stopped and destroyed
    // before the engine goes. The order also lets a test call this again with a new log file.
    stopServing();
    engine.reset();
    startWith(wxString(), logPath);
    serve();
  }
};

// Fixed-width numbered lines with two-byte characters: the limit counts UTF-8 bytes.
wxString numberedLines(int first, int count) {
  // Each line is 99 characters but 101 bytes: 12 for the number part, 8 for "Grüße " with its two
  // double-byte letters, 80 for the filling and 1 for the line break. A limit that counted
  // characters would let too much through.
  wxString lines;
  for (int i = first; i < first + count; ++i) {
    lines << wxString::Format("line %06d ", i) << wxString::FromUTF8("Grüße ") << wxString('x', 80)
          << "\n";
  }
  return lines;
}

TEST_F(ShowLogTest, ShowLogAnswersTheNewestLinesUnderOneMebibyte) {
  const wxString logPath = directory.file("engine.log");
  TempDir::write(logPath, numberedLines(0, 3));
  startLoggingTo(logPath);
  const wxString small = engine->showLog();
  // The engine adds to a log that is already there, so the prepared lines stand first and its own
  // follow. Below the limit the answer is the whole log, without a notice.
  ASSERT_TRUE(small.StartsWith(numberedLines(0, 3))) << small;
  EXPECT_EQ(ask("SHOW LOG"), engine->showLog());

  // About 1.5 MiB: the answer starts at a line start and holds as many whole lines as fit.
  // The log may grow that large before it turns over ("-S 2048"), so all of it is its text.
  struct LogLimit {
    std::int32_t saved = maxLogSizeKiB;
    ~LogLimit() { maxLogSizeKiB = saved; }
  } restoredAfterwards;
  maxLogSizeKiB = 2048;
  // 16000 lines of 101 bytes are 1616000 bytes, about 1578 KiB: more than the answer may hold and
  // less than the 2048 KiB at which the log would turn over.
  TempDir::write(logPath, numberedLines(0, 16000));
  startLoggingTo(logPath);
  // The answer is fetched before the full log. In the other order a line logged in between could
  // be in the answer but not in the text it is looked up in.
  const std::string answer = utf8(ask("SHOW LOG"));
  const std::string full = utf8(engine->showLog());
  ASSERT_GT(full.size(), kLongestLogAnswer);
  EXPECT_LE(answer.size(), kLongestLogAnswer);
  // Its first line says that older lines are left out, and how much of them.
  const std::size_t noticeEnd = answer.find('\n');
  ASSERT_NE(noticeEnd, std::string::npos);
  const std::string notice = answer.substr(0, noticeEnd + 1);
  const std::string shown = answer.substr(noticeEnd + 1);
  ASSERT_GT(shown.size(), 0u);
  ASSERT_LT(shown.size(), full.size());
  // The engine may log more after the answer: only what follows it may be new.
  const std::size_t start = full.find(shown);
  ASSERT_NE(start, std::string::npos) << "not the log's text";
  // The checks below read the byte at start - 1 and search from start - 2, so the shown part must
  // begin at least two bytes into the log.
  ASSERT_GT(start, 1u);
  EXPECT_EQ(full[start - 1], '\n') << "not from a line start";
  // The position at which the shown text begins is also the number of bytes before it, and that is
  // what the notice must state.
  EXPECT_EQ(notice, "[" + std::to_string(start) + " bytes of older lines not shown]\n");
  EXPECT_NE(shown.find(utf8(numberedLines(15999, 1))), std::string::npos) << "not the newest text";
  // Measures the last line that was left out. The byte at start - 1 is that line's own break, so
  // the search for the break before it begins one further left. If the shown part began at byte
  // 202 of 101-byte lines, the earlier break would be at 100 and the length 202 - 101 = 101.
  const std::size_t previousLine = full.rfind('\n', start - 2);
  const std::size_t previousLength =
      start - (previousLine == std::string::npos ? 0 : previousLine + 1);
  // The limit covers the notice as well, so the whole answer is measured: with this one line more
  // it would pass 1 MiB, which shows that no room was given away.
  EXPECT_GT(answer.size() + previousLength, kLongestLogAnswer) << "a whole line more would fit";
  EXPECT_EQ(shown.rfind("line ", 0), 0u);

  const Outcome cleared = run("CLEAR LOG");
  EXPECT_EQ(cleared.answer, "OK");
  EXPECT_EQ(cleared.events, Events{"47"});
}

// ---------------------------------------------------------------------------------------
// The list reports

struct ListCase {
  std::map<wxString, wxString> settings;
  const char* golden;
};

TEST_F(CommandWordsTest, ListHeaderAndFooterMatchTheirGoldenFiles) {
  const ListCase cases[] = {
      {{{"/Settings/ClientId", "Bench-7"}, {"/General/UseAllHubAddresses", "1"}},
       "list_header_footer.txt"},
      {{{"/AutoShare/All", "1"}, {"/General/AutoFind", "1"}},
       "list_header_footer_autoconnect_all.txt"},
  };
  for (const ListCase& test : cases) {
    settingsAre(test.settings);
    const std::string golden = goldenFile(test.golden);
    // The engine has no hubs here, so the plain and the detailed list are both empty and all forms
    // give the same header and footer.
    for (const char* request : {"LIST", "list", "LIST,other", "LIST FULL", "list,full"}) {
      EXPECT_EQ(utf8(ask(request)), golden) << test.golden << ": " << request;
    }
  }
}

TEST_F(CommandWordsTest, ListWrapsTheDeviceListAndJsonLeavesTheWrappingOut) {
  addHubs();
  settingsAre({{"/Settings/ClientId", "Bench-7"}, {"/General/UseAllHubAddresses", "1"}});
  // The device list belongs between header and footer, right behind "devices:" and its empty line.
  // The golden file was made without devices, so cutting it there gives both halves, and the
  // expected answers are put together with the engine's own lists.
  const std::string golden = goldenFile("list_header_footer.txt");
  const std::string headerEnd = "devices:\n\n";
  const std::size_t cut = golden.find(headerEnd);
  ASSERT_NE(cut, std::string::npos);
  const std::string header = golden.substr(0, cut + headerEnd.size());
  const std::string footer = golden.substr(cut + headerEnd.size());
  const std::string plain = utf8(engine->listDevices(false));
  const std::string detailed = utf8(engine->listDevices(true));
  ASSERT_NE(plain, "");
  // If both lists were alike, the cases could not tell whether "full" has any effect.
  ASSERT_NE(plain, detailed);
  // Only "full", in any letter case and behind a blank or a comma, chooses the detailed list;
  // other text behind "LIST" is ignored. The JSON form is made from the detailed list alone,
  // without header and footer.
  const std::pair<const char*, std::string> cases[] = {
      {"LIST", header + plain + footer},
      {"LIST,anything", header + plain + footer},
      {"list,full", header + detailed + footer},
      {"LIST,FULL", header + detailed + footer},
      {"List Full", header + detailed + footer},
      {"LIST JSON", utf8(listToJson(engine->listDevices(true)))},
  };
  for (const auto& [request, expected] : cases) EXPECT_EQ(utf8(ask(request)), expected) << request;
  const wxString json = ask("LIST JSON");
  EXPECT_FALSE(json.Contains("Remoxa Manager version")) << json;
  EXPECT_FALSE(json.Contains("Autofind:")) << json;
  EXPECT_TRUE(json.StartsWith("{")) << json;
}

// A plain hub beside hubs, groups and devices whose names, nicknames, products and local
// names begin with each label of the reports, named and nameless: "LIST JSON" is one object
// that holds each hub, group and device as an object of its own under its parent, and each
// object's members are exactly the lines of that item's report.
TEST_F(CommandWordsTest, ListJsonHoldsEachItemUnderItsParentWhateverItsNamesBegin) {
  ConnectionRecords& records = engine->connectionRecords();
  // Each item's path in the JSON form and its report.
  std::map<wxString, wxString> expected;
  std::uint16_t connectionId = 0;
  struct Names {
    wxString name, local;
  };
  // Adds one hub with a group and its devices to the records and enters the report of each in the
  // expected map. The reports are taken right after the item is applied.
  const auto addHubWith = [&](const Names& hubNames, const Names& groupNames,
                              const std::vector<Names>& devices) {
    ++connectionId;
    ConnectionEvent hub = hubNamed(connectionId, hubNames.name, wxString::Format("S%u", connectionId));
    hub.localName = hubNames.local;
    hub.host = wxString::Format("10.1.0.%u", connectionId);
    addHub(hub);
    GroupEvent groupRecord = group(connectionId, 1, 1);
    groupRecord.nickname = groupNames.name;
    groupRecord.localName = groupNames.local;
    records.applyGroup(groupRecord);
    // The key of an item: its name and its local name in double quotes, as its line shows them.
    const auto keyOf = [](const Names& names) {
      wxString key = names.name;
      // The blank is set only behind a name. Name "Yard" with local name "Bench" gives Yard
      // "Bench", and an empty name with the same local name gives "Bench" in its quotes alone.
      if (!names.local.empty()) key += (key.empty() ? "\"" : " \"") + names.local + "\"";
      return key;
    };
    const wxString hubPath = keyOf(hubNames);
    const wxString groupPath = hubPath + " > " + keyOf(groupNames);
    expected[hubPath] = engine->hubInfo(connectionId);
    expected[groupPath] = engine->groupInfo(1, connectionId);
    // Raised before each use, so the devices of a hub have the addresses 7, 8 and so on.
    std::uint32_t address = 6;
    for (const Names& names : devices) {
      DeviceEvent record = device(connectionId, ++address, 1);
      // Here a device with a local name goes by its nickname, one without by its product.
      (names.local.empty() ? record.product : record.nickname) = names.name;
      record.localName = names.local;
      records.applyDevice(record);
      expected[groupPath + " > " + keyOf(names)] = engine->deviceInfo(address, connectionId);
    }
  };
  addHubWith({"Plain Hub", ""}, {"Plain", ""}, {{"Scanner", ""}});
  // A report is lines of "label: value", so a name such as a label followed by ": Hub" looks like
  // a line of a report itself. Each label is tried for all names at once, first with name and
  // local name together and then with the local name alone, where the quoted text is all there is.
  for (const wxString label : kReportLabels) {
    const auto named = [&](const char* rest) { return label + ": " + rest; };
    addHubWith({named("Hub"), named("Desk")}, {named("Yard"), named("Bench")},
               {{named("Evil"), ""}, {named("Nick"), named("Mine")}});
    addHubWith({"", named("Desk")}, {"", named("Bench")}, {{named("Evil"), ""}});
  }

  const wxString answer = ask("LIST JSON");
  const std::optional<JsonObject> json = readJsonObject(answer);
  ASSERT_TRUE(json.has_value()) << answer;
  std::map<wxString, wxString> found;
  for (const NestedObject& nested : nestedObjects(*json)) {
    wxString report;
    // Puts the report back together from the members that hold text, one "key: value" line each.
    // Members without text are the nested objects, which have entries of their own. Their order
    // counts, since the result is compared with the report as a text.
    for (const JsonObject::Member& member : nested.object->members) {
      if (member.text) report += member.key + ": " + *member.text + "\n";
    }
    found[nested.path] = report;
  }
  // Comparing the whole maps finds not only wrong members but also items that are missing, extra
  // or under the wrong parent.
  EXPECT_EQ(found, expected);
}

}  // namespace
