// The command interpreter on a started engine: requests go in on helper threads, as the
// command socket's connection threads send them, while the test thread runs the main
// thread's event loop.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "CommandAnswers.h"
#include "EventCounter.h"
#include "GoldenFile.h"
#include "RunningEngine.h"
#include "ipc/commands/CommandInterpreter.h"

namespace {

using namespace std::chrono_literals;
using Variant = CommandInterpreter::Variant;

// The expected answers are spelled out as full texts, so a change of wording in the interpreter
// fails these tests. kVersion has to follow the version the program reports.
const wxString kVersion = "3.1.39.4";
const wxString kAccessRefused = "ERROR: Invalid access for action";
const wxString kUnknown = "ERROR: Unknown IPC request";
const wxString kNoWindow = "ERROR: No window";

class CommandInterpreterTest : public RunningEngine {
 protected:
  void SetUp() override {
    startWith();
    exitRequests = std::make_unique<EventRecorder<EVT_APP_EXIT_REQUEST>>();
    windowRequests =
        std::make_unique<EventCounter>(std::initializer_list<int>{EVT_SHOW_MAIN_WINDOW});
  }

  // The order matters: stop() ends waits that are still open, the drain then delivers request
  // events left in the queue while the interpreter still exists, and only after that is it
  // destroyed. A test that never called use() has no interpreter to stop.
  void TearDown() override {
    if (interpreter) interpreter->stop();
    deliverQueuedEvents();
    interpreter.reset();
  }

  // One interpreter at a time: the newest bound takes every request event.
  void use(Variant variant, bool runningAsService,
           CommandInterpreter::Timing timing = CommandInterpreter::Timing()) {
    // Without this reset, make_unique would build the new interpreter before the assignment
    // destroyed the old one, and both would exist for a moment.
    interpreter.reset();
    interpreter = std::make_unique<CommandInterpreter>(*engine, variant, runningAsService, timing);
  }

  std::future<wxString> onHelperThread(std::function<wxString()> call) {
    // The async policy is required. A deferred call would run only inside get(), so isReady()
    // would never turn true and the request would run on the test thread that has to deliver its
    // events.
    return std::async(std::launch::async, std::move(call));
  }

  // Delivers events until the answer is there; a stuck request is ended by the stop.
  wxString answerOf(std::future<wxString>& answer) {
    const bool answered = deliverEventsUntil([&] { return isReady(answer); });
    EXPECT_TRUE(answered);
    // By now the event loop is no longer being run, so get() below could block on a request that
    // waits for it. Stopping the interpreter lets the test fail with an answer instead of hanging.
    if (!answered) interpreter->stop();
    return answer.get();
  }

  wxString ask(const wxString& request, int permission) {
    // The request goes through processRequest() on a helper thread while answerOf() runs the event
    // loop here. Calling it directly would leave nobody to deliver the event that carries the
    // request.
    auto answer = onHelperThread([this, request, permission] {
      return interpreter->processRequest(request, permission).text();
    });
    return answerOf(answer);
  }

  std::unique_ptr<CommandInterpreter> interpreter;
  // Both recorders are created once in SetUp() and go on counting across interpreters, so a test
  // that loops over cases has to clear them itself.
  std::unique_ptr<EventRecorder<EVT_APP_EXIT_REQUEST>> exitRequests;
  std::unique_ptr<EventCounter> windowRequests;
};

// The two constructor arguments that decide how a program answers: the variant settles what SHOW
// does, the service flag what IS SERVICE and EXIT do.
struct Program {
  Variant variant;
  bool runningAsService;
};
constexpr Program kHeadlessService{Variant::Headless, true};
constexpr Program kHeadlessProgram{Variant::Headless, false};
constexpr Program kDesktopProgram{Variant::Desktop, false};

// One request with its expected answer and the number of exit and window events it may post. The
// permission runs from 0, no access, to 3; kSameUser is 2.
struct DispatchCase {
  Program program;
  const char* request;
  int permission;
  wxString answer;
  int exitRequests;
  int windowRequests;
};

// At level 0 only IS SERVICE is answered, and even an unknown word is refused rather than called
// unknown. SHOW needs level 2, the other known words here level 1. Extra fields are ignored after
// VERSION but make SHOW an unknown request. A service answers EXIT with OK yet posts no exit
// request, while STOP and STOP_SVC do post one.
TEST_F(CommandInterpreterTest, DispatchesByTheTableWithItsAccessRule) {
  const DispatchCase cases[] = {
      {kHeadlessService, "IS SERVICE", 0, "TRUE,NOAUTH", 0, 0},
      {kHeadlessService, " is Service\t", 1, "TRUE", 0, 0},
      {kHeadlessService, "IS SERVICE,more,fields", 2, "TRUE", 0, 0},
      {kHeadlessService, "IS SERVICE", 3, "TRUE", 0, 0},
      {kHeadlessService, "VERSION", 0, kAccessRefused, 0, 0},
      {kHeadlessService, "SHOW", 0, kAccessRefused, 0, 0},
      {kHeadlessService, "NO SUCH WORD", 0, kAccessRefused, 0, 0},
      {kHeadlessService, "", 0, kAccessRefused, 0, 0},
      {kHeadlessService, "SHOW", 1, kAccessRefused, 0, 0},
      {kHeadlessService, "show", 2, kNoWindow, 0, 1},
      {kHeadlessService, " sHoW \r\n", 3, kNoWindow, 0, 1},
      {kHeadlessService, "SHOW,now", 2, kUnknown, 0, 0},
      {kHeadlessService, "version", 1, kVersion, 0, 0},
      {kHeadlessService, "VERSION,a,b,c,d", 3, kVersion, 0, 0},
      {kHeadlessService, "VERSIONS", 2, kUnknown, 0, 0},
      {kHeadlessService, "LISTS", 2, kUnknown, 0, 0},
      {kHeadlessService, "", 1, kUnknown, 0, 0},
      {kHeadlessService, " , ,, ", 3, kUnknown, 0, 0},
      {kHeadlessService, "EXIT", 2, "OK", 0, 0},
      {kHeadlessService, "STOP", 1, "OK", 1, 0},
      {kHeadlessService, "stop_svc", 2, "OK", 1, 0},
      {kHeadlessProgram, "IS SERVICE", 0, "FALSE", 0, 0},
      {kHeadlessProgram, "IS SERVICE", 3, "FALSE", 0, 0},
      {kHeadlessProgram, "Exit", 1, "OK", 1, 0},
      {kHeadlessProgram, "EXIT", 0, kAccessRefused, 0, 0},
      {kDesktopProgram, "Show", 2, "OK", 0, 1},
      {kDesktopProgram, "SHOW", 1, kAccessRefused, 0, 0},
      {kDesktopProgram, "EXIT", 3, "OK", 1, 0},
      {kDesktopProgram, "STOP_SVC", 1, "OK", 1, 0},
  };
  for (const DispatchCase& test : cases) {
    use(test.program.variant, test.program.runningAsService);
    exitRequests->payloads.clear();
    windowRequests->seen = 0;
    const wxString why = wxString::Format("'%s' at level %d", test.request, test.permission);
    EXPECT_EQ(ask(test.request, test.permission), test.answer) << why;
    // The answer can arrive while events posted by the command are still queued; they must be
    // delivered before the counts are read.
    deliverQueuedEvents();
    EXPECT_EQ(exitRequests->payloads.size(), static_cast<std::size_t>(test.exitRequests)) << why;
    for (const AppExitRequestPayload& request : exitRequests->payloads) {
      // An exit asked for by command must not bring up a confirmation. For rows that expect no
      // exit this loop has nothing to check.
      EXPECT_FALSE(request.confirm) << why;
    }
    EXPECT_EQ(windowRequests->seen, test.windowRequests) << why;
  }
}

// This proves only that the two paths agree; the texts themselves are pinned by the dispatch table
// above. Both calls run directly on the test thread, without the event loop.
TEST_F(CommandInterpreterTest, AnswersWithoutAccessByTheSameRules) {
  for (const Program& program : {kHeadlessService, kHeadlessProgram, kDesktopProgram}) {
    use(program.variant, program.runningAsService);
    for (const char* request : {"IS SERVICE", "is service,x", "SHOW", "VERSION", "", "junk,,"}) {
      std::shared_ptr<ListenFor> noWaiter;
      EXPECT_EQ(interpreter->answerWithoutAccess(request).text(),
                interpreter->dispatch(request, 0, noWaiter).text())
          << request;
      // A request without access must not leave a waiter behind in the output argument, whatever
      // its word.
      EXPECT_EQ(noWaiter, nullptr);
    }
  }
}

struct TokenCase {
  const char* request;
  const char* word;
  const char* a1;
  const char* a2;
  const char* a3;
};

// The word is upper-cased, while the arguments keep their case. An empty field keeps its place, so
// "a,,c" gives an empty a1 and "c" in a2. Fields past the fourth are dropped, not joined to the
// last: "w,1,2,3,4,5" ends with a3 "3".
TEST(CommandTokens, SplitsIntoAtMostFourTrimmedFields) {
  const TokenCase cases[] = {
      {"", "", "", "", ""},
      {"  \t\r\n", "", "", "", ""},
      {"list", "LIST", "", "", ""},
      {" Device Name , Hub.7 ,  My Name  ", "DEVICE NAME", "Hub.7", "My Name", ""},
      {"CONNECT DEVICE,Hub.1201,", "CONNECT DEVICE", "Hub.1201", "", ""},
      {"CONNECT DEVICE,Hub.1201,,", "CONNECT DEVICE", "Hub.1201", "", ""},
      {"a,,c", "A", "", "c", ""},
      {",b", "", "b", "", ""},
      {",", "", "", "", ""},
      {"w,1,2,3,4,5", "W", "1", "2", "3"},
      {"w,1,2,3,", "W", "1", "2", "3"},
      {"w,\t1\v,\f2 ,3", "W", "1", "2", "3"},
      {"set clientid,MixedCase", "SET CLIENTID", "MixedCase", "", ""},
  };
  for (const TokenCase& test : cases) {
    const CommandTokens tokens = CommandTokens::parse(test.request);
    EXPECT_EQ(tokens.word, test.word) << test.request;
    EXPECT_EQ(tokens.a1, test.a1) << test.request;
    EXPECT_EQ(tokens.a2, test.a2) << test.request;
    EXPECT_EQ(tokens.a3, test.a3) << test.request;
  }
}

enum class Report { Device, Group };

// The waiter is the same in each row, address 5 on connection 1, and only its kind varies. The
// remaining fields describe the report that is posted, which may differ from it in connection,
// address, type, state or holder.
struct WaiterCase {
  const char* what;
  ListenFor::Kind kind;
  Report report;
  std::uint16_t connectionId;
  std::uint32_t addressOrGroup;
  std::uint8_t state;
  std::uint8_t heldBy;
  wxString answer;
};

// A use is complete when the report shows state 2 held by this client; a stop is complete at state
// 1, and for a device also at 0. The report must match the waiter in connection, number and type
// as well.
TEST_F(CommandInterpreterTest, ReportsCompleteTheWaitersTheyAnswer) {
  using Kind = ListenFor::Kind;
  const WaiterCase cases[] = {
      {"used by this client", Kind::UseDevice, Report::Device, 1, 5, 2, kThisClient, "OK"},
      {"used by another client", Kind::UseDevice, Report::Device, 1, 5, 2, kOtherClient, "FAILED"},
      {"still free", Kind::UseDevice, Report::Device, 1, 5, 1, kNobody, "FAILED"},
      {"other connection", Kind::UseDevice, Report::Device, 2, 5, 2, kThisClient, "FAILED"},
      {"other device", Kind::UseDevice, Report::Device, 1, 6, 2, kThisClient, "FAILED"},
      {"released", Kind::StopUsingDevice, Report::Device, 1, 5, 1, kNobody, "OK"},
      {"gone", Kind::StopUsingDevice, Report::Device, 1, 5, 0, kNobody, "OK"},
      {"still used", Kind::StopUsingDevice, Report::Device, 1, 5, 2, kThisClient, "FAILED"},
      {"group used here", Kind::UseGroup, Report::Group, 1, 5, 2, kThisClient, "OK"},
      {"group used elsewhere", Kind::UseGroup, Report::Group, 1, 5, 2, kOtherClient, "FAILED"},
      {"group released", Kind::StopUsingGroup, Report::Group, 1, 5, 1, kNobody, "OK"},
      {"device report, group waiter", Kind::UseGroup, Report::Device, 1, 5, 2, kThisClient,
       "FAILED"},
      {"group report, device waiter", Kind::StopUsingDevice, Report::Group, 1, 5, 1, kNobody,
       "FAILED"},
  };
  // Rows whose report does not complete the waiter may use up the acknowledgement limit, so it is
  // kept at 200 ms.
  use(Variant::Headless, true, CommandInterpreter::Timing{30s, 200ms});
  for (const WaiterCase& test : cases) {
    // The waiter is registered before the report is posted, since a report delivered earlier would
    // find nobody to complete.
    auto waiter = interpreter->addListener(5, 1, test.kind);
    // The report comes before the relay waits: a completion already there counts.
    if (test.report == Report::Device) {
      post<EVT_DEVICE_INFO>(device(test.connectionId, test.addressOrGroup, test.state, test.heldBy));
    } else {
      // The cast loses nothing for the group number used here, 5; a row with a group above 255
      // would be cut off.
      post<EVT_GROUP_INFO>(group(test.connectionId, static_cast<std::uint8_t>(test.addressOrGroup),
                                 test.state, test.heldBy));
    }
    auto answer = onHelperThread([this, waiter] {
      return interpreter->awaitAcknowledgement(waiter, "OK").text();
    });
    EXPECT_EQ(answerOf(answer), test.answer) << test.what;
  }
}

// Two clients may ask for the same device at once. If the first match ended the search, the second
// waiter would run into its time limit and answer FAILED.
TEST_F(CommandInterpreterTest, OneReportCompletesEveryWaiterForItsDevice) {
  use(Variant::Headless, true);
  auto first = interpreter->addListener(0x1201, 1, ListenFor::Kind::UseDevice);
  auto second = interpreter->addListener(0x1201, 1, ListenFor::Kind::UseDevice);
  auto firstAnswer = onHelperThread([&] { return interpreter->awaitAcknowledgement(first, "OK").text(); });
  auto secondAnswer =
      onHelperThread([&] { return interpreter->awaitAcknowledgement(second, "OK").text(); });
  post<EVT_DEVICE_INFO>(device(1, 0x1201, 2, kThisClient));
  EXPECT_EQ(answerOf(firstAnswer), "OK");
  EXPECT_EQ(answerOf(secondAnswer), "OK");
}

TEST_F(CommandInterpreterTest, RequestNotTakenInTimeIsAnsweredAndLaterDroppedUnrun) {
  // The first limit is how long a request waits to be taken by the main thread. It is short here
  // because the test has to sit it out.
  use(Variant::Headless, true, CommandInterpreter::Timing{200ms, 4000ms});
  // This thread does not run the event loop until the relay has given up.
  auto answer = onHelperThread([this] { return interpreter->processRequest("STOP", 2).text(); });
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(answer.get(), "ERROR: Manager did not answer in time");
  deliverQueuedEvents();
  // The late event has now been delivered. Had STOP still run, it would have posted an exit
  // request, although its sender was already told that it failed.
  EXPECT_TRUE(exitRequests->payloads.empty());
  EXPECT_EQ(ask("VERSION", 2), kVersion);
}

TEST_F(CommandInterpreterTest, StopAnswersEveryRequestInFlight) {
  use(Variant::Headless, true);
  constexpr int kRequests = 20;
  std::vector<std::future<wxString>> answers;
  for (int i = 0; i < kRequests; ++i) {
    answers.push_back(onHelperThread([this] { return interpreter->processRequest("VERSION", 3).text(); }));
  }
  // Waiting for the first answer makes sure that at least one request is served before the stop.
  // The others may be at any stage, so each may end with the version or with FAILED.
  EXPECT_TRUE(deliverEventsUntil([&] { return isReady(answers.front()); }));
  interpreter->stop();
  int served = 0;
  for (auto& answer : answers) {
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    const wxString text = answer.get();
    EXPECT_TRUE(text == kVersion || text == "FAILED") << text;
    if (text == kVersion) ++served;
  }
  EXPECT_GE(served, 1);
  deliverQueuedEvents();
  // This call runs on the test thread with no event loop behind it, so it returns only because a
  // stopped interpreter answers at once.
  EXPECT_EQ(interpreter->processRequest("VERSION", 3).text(), "FAILED");
}

TEST_F(CommandInterpreterTest, StopEndsAWaitForAnAcknowledgement) {
  // The 60 s acknowledgement limit lies far beyond the 10 s checked below, so an answer in time
  // can only come from the stop. The stop may come before the helper thread begins to wait, and
  // the answer must be the same.
  use(Variant::Headless, true, CommandInterpreter::Timing{30s, 60000ms});
  auto waiter = interpreter->addListener(7, 1, ListenFor::Kind::UseGroup);
  auto answer = onHelperThread([&] { return interpreter->awaitAcknowledgement(waiter, "OK").text(); });
  interpreter->stop();
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(answer.get(), "FAILED");
}

struct HelpCase {
  Variant variant;
  const char* request;
  const char* golden;
};

// The variants have different HELP texts but share the examples. The comparison is made on UTF-8
// bytes, so line ends and trailing blanks count too.
TEST_F(CommandInterpreterTest, HelpTextsMatchTheirGoldenFiles) {
  const HelpCase cases[] = {
      {Variant::Headless, "HELP", "help_headless.txt"},
      {Variant::Headless, "help,extra", "help_headless.txt"},
      {Variant::Desktop, "Help", "help_desktop.txt"},
      {Variant::Headless, "HELP EXAMPLES", "help_examples.txt"},
      {Variant::Desktop, "help examples", "help_examples.txt"},
  };
  for (const HelpCase& test : cases) {
    use(test.variant, false);
    const wxString answer = ask(test.request, 1);
    EXPECT_EQ(std::string(answer.utf8_str()), goldenFile(test.golden)) << test.request;
  }
}

}  // namespace
