// The main window's message boxes and prompts in-process, as a hub that sends messages by
// the thousand meets them: one single message box at a time, with what comes meanwhile among
// the collected messages; texts shown cut and logged whole; the collected messages keep their
// newest rows and size their column once per burst; one device password prompt at a time,
// also when the desktop's own engine meets a hub that answers one bind "password required"
// again and again. A real desktop application object on a virtual display (xvfb-run).
#include <gtest/gtest.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>
// After wx/msgdlg.h, which it builds on.
#include <wx/generic/msgdlgg.h>
#include <wx/timer.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/LocalApplication.h"
#include "gui/ShownMessageText.h"
#include "testbed/hubsim/HubSimulator.h"
#include "testbed/hubsim/SimHubMessages.h"
#include "testbed/hubsim/SimPasswordDigest.h"
#include "tests/engine/TestEngineCommandLine.h"
#include "tests/gui/MainWindowFixture.h"
#include "tests/hub/CapturingLog.h"
#include "tests/support/FakeClientDriver.h"
#include "tests/support/ScopedEnv.h"

namespace {

const wxString kEllipsis = wxString::FromUTF8("\xE2\x80\xA6");

// `count` lines "line 1" to "line <count>", joined by line feeds.
wxString numberedLines(std::size_t count) {
  wxString text;
  for (std::size_t i = 1; i <= count; ++i) {
    if (i > 1) text += '\n';
    text += wxString::Format("line %zu", i);
  }
  return text;
}

std::vector<wxGenericMessageDialog*> openMessageBoxes() {
  std::vector<wxGenericMessageDialog*> boxes;
  for (wxWindow* window : wxTopLevelWindows) {
    auto* box = dynamic_cast<wxGenericMessageDialog*>(window);
    if (box && box->IsModal()) boxes.push_back(box);
  }
  return boxes;
}

std::size_t countStartingWith(const std::vector<wxString>& texts, const wxString& start) {
  return static_cast<std::size_t>(std::count_if(
      texts.begin(), texts.end(), [&](const wxString& text) { return text.StartsWith(start); }));
}

TEST(ShownMessageText, CutsAtItsCharacterOrLineLimitAndSaysSo) {
  const wxString full(wxUniChar('a'), kShownCharacters);
  const struct {
    wxString message;
    wxString shown;
  } rows[] = {
      {"", ""},
      {"short", "short"},
      {full, full},
      {full + "b", full + kEllipsis},
      {numberedLines(kShownLines), numberedLines(kShownLines)},
      {numberedLines(kShownLines) + "\n", numberedLines(kShownLines) + kEllipsis},
      {numberedLines(kShownLines + 500), numberedLines(kShownLines) + kEllipsis},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(shownMessageText(row.message), row.shown) << row.message.Left(60);
  }
}

using MessageBoxes = MainWindowFixture;

TEST_F(MessageBoxes, OneSingleBoxAtATimeAndWhatComesMeanwhileIsCollected) {
  open();
  CapturingLog log;
  // Longer than a box shows, in more lines: shown cut, logged whole.
  wxString first = "first\n";
  while (first.length() < 2 * kShownCharacters) first += wxString(wxUniChar('x'), 79) + "\n";
  constexpr int kLater = 50;
  const wxLongLong deadline = wxGetLocalTimeMillis() + 30000;
  std::size_t mostOpen = 0;
  bool laterPosted = false;
  bool ended = false;
  wxString shown;
  wxTimer timer;
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    const std::vector<wxGenericMessageDialog*> boxes = openMessageBoxes();
    mostOpen = std::max(mostOpen, boxes.size());
    if (boxes.empty()) return;
    if (!laterPosted) {
      laterPosted = true;
      shown = boxes.front()->GetMessage();
      for (int i = 1; i <= kLater; ++i) {
        postEvent<EVT_DISPLAY_SINGLE_MESSAGE_BOX>(
            MessageBoxEvent(wxString::Format("later %d", i), wxOK | wxICON_WARNING));
      }
      return;
    }
    const bool allCollected = controller->collectedMessagesOf().rows() == kLater;
    if (!ended && !allCollected && wxGetLocalTimeMillis() < deadline) return;
    // Boxes opened inside one another unwind innermost (newest) first, one a tick, also
    // those that open meanwhile.
    ended = true;
    boxes.back()->EndModal(wxID_OK);
  });
  timer.Start(10);
  postEvent<EVT_DISPLAY_SINGLE_MESSAGE_BOX>(MessageBoxEvent(first, wxOK));
  ASSERT_TRUE(pumpUntil([&] { return ended && openMessageBoxes().empty(); }));
  timer.Stop();

  EXPECT_EQ(mostOpen, 1u) << "a box opened inside another's loop";
  EXPECT_EQ(shown, shownMessageText(first));
  const CollectedMessagesBox& collected = controller->collectedMessagesOf();
  ASSERT_EQ(collected.rows(), kLater);
  EXPECT_EQ(collected.row(0), "later 1");
  EXPECT_EQ(collected.row(kLater - 1), wxString::Format("later %d", kLater));
  EXPECT_EQ(collected.rowIcon(0), 1) << "the warning icon";
  const std::vector<wxString> texts = log.texts();
  EXPECT_EQ(countStartingWith(texts, "later "), static_cast<std::size_t>(kLater));
  EXPECT_EQ(std::count(texts.begin(), texts.end(), first), 1) << "logged whole, once";

  // Closed, the next text opens a box again.
  bool reopened = false;
  whenModalOpens<wxGenericMessageDialog>([&](wxGenericMessageDialog& box) {
    reopened = box.GetMessage() == "again";
    box.EndModal(wxID_OK);
  });
  post<EVT_DISPLAY_SINGLE_MESSAGE_BOX>(MessageBoxEvent("again", wxOK));
  ASSERT_TRUE(pumpUntil([&] { return reopened; }));
  EXPECT_EQ(controller->collectedMessagesOf().rows(), kLater);
}

TEST_F(MessageBoxes, CollectedMessagesKeepTheNewestRowsAndMeasureOncePerBurst) {
  open();
  CapturingLog log;
  CollectedMessagesBox& box = controller->collectedMessagesOf();
  post<EVT_DISPLAY_COALESCABLE_MESSAGE_BOX>(MessageBoxEvent("message 0", wxOK));
  ASSERT_TRUE(box.shown());
  const int measuresBefore = box.columnMeasures();
  constexpr int kMessages = 2000;
  constexpr int kRows = CollectedMessagesBox::kMaxRows;
  for (int i = 1; i < kMessages; ++i) {
    postEvent<EVT_DISPLAY_COALESCABLE_MESSAGE_BOX>(
        MessageBoxEvent(wxString::Format("message %d", i), wxOK));
  }
  pump();
  ASSERT_EQ(box.rows(), kRows);
  EXPECT_EQ(box.row(0), wxString::Format("message %d", kMessages - kRows));
  EXPECT_EQ(box.row(kRows - 1), wxString::Format("message %d", kMessages - 1));
  EXPECT_LE(box.columnMeasures() - measuresBefore, 2) << "once per burst, not once a row";
  EXPECT_EQ(countStartingWith(log.texts(), "message "), static_cast<std::size_t>(kMessages))
      << "rows dropped from the window stay in the log";

  // A text of megabytes: its row shows the start, the log the whole.
  const wxString large = "large\n" + wxString(wxUniChar('y'), 8 * 1024 * 1024);
  post<EVT_DISPLAY_COALESCABLE_MESSAGE_BOX>(MessageBoxEvent(large, wxOK));
  ASSERT_EQ(box.rows(), kRows);
  EXPECT_EQ(box.row(kRows - 1), shownMessageText(large));
  EXPECT_EQ(log.texts().back(), large);

  box.pressOk();
  pump();
  EXPECT_EQ(box.rows(), 0);
  post<EVT_DISPLAY_COALESCABLE_MESSAGE_BOX>(MessageBoxEvent("after", wxOK));
  EXPECT_TRUE(box.shown());
  EXPECT_EQ(box.rows(), 1);
}

const wxString kPasswordPrompt = "Please enter the password to use this device";

// The device password prompts as they open and close: how many opened, how many are open.
class PasswordPromptCount : public wxModalDialogHook {
 public:
  PasswordPromptCount() { Register(); }
  ~PasswordPromptCount() override { Unregister(); }
  int opened = 0;
  int open = 0;
  int mostOpen = 0;

 protected:
  int Enter(wxDialog* dialog) override {
    if (dialog->GetTitle() == kPasswordPrompt) {
      ++opened;
      mostOpen = std::max(mostOpen, ++open);
    }
    return wxID_NONE;
  }
  void Exit(wxDialog* dialog) override {
    if (dialog->GetTitle() == kPasswordPrompt) --open;
  }
};

// The desktop program's own engine with its window, as the desktop program starts it, linked
// to a simulated hub on loopback; the client driver keeps what it is given.
class PasswordPrompts : public testing::Test {
 protected:
  void SetUp() override {
    TempDir::write(dir.file("rmxu.ini"), "[Settings]\nClientId=desk-1\n[General]\nEncryptAll=0\n");
    LocalApplication::Parts parts;
    parts.variant = LocalApplication::Parts::Variant::Desktop;
    parts.checkDriver = [] { return true; };
    parts.startClientDriver = [](LocalApplication&) -> std::unique_ptr<ClientDriver> {
      return std::make_unique<FakeClientDriver>();
    };
    parts.controller = [](LocalApplication& local) -> std::unique_ptr<Controller> {
      return std::make_unique<GUIController>(local.logTarget, &local, local.adminMode);
    };
    parts.connectionTiming.refreshStep = std::chrono::milliseconds(10);
    parts.connectionTiming.shutdownPoll = std::chrono::milliseconds(20);
    // The engine takes the place of the framework's log target without deleting it.
    delete wxLog::SetActiveTarget(nullptr);
    engine = std::make_unique<LocalApplication>(parts);
    // A file log, which showLog reads back.
    engine->useCommandLine(testEngineCommandLine(dir.file("rmxu.ini"), dir.file("engine.log")));
    ASSERT_TRUE(engine->start());
    pump();
  }
  void TearDown() override {
    engine.reset();
    pump();
    hub.reset();
  }

  void linkHub(const HubSimulator::Options& options) {
    hub = std::make_unique<HubSimulator>(options);
    HostPortPayload address;
    address.host = "127.0.0.1";
    address.port = hub->port();
    postEvent<EVT_KNOWN_HUB_ADD>(address);
  }

  // The engine's log lines that hold the text.
  std::size_t logged(const wxString& text) const {
    std::size_t count = 0;
    for (const wxString& line : wxSplit(engine->showLog(), '\n')) count += line.Contains(text);
    return count;
  }

  TempDir dir;
  const ScopedEnv home{"HOME", dir.path().utf8_str()};
  std::unique_ptr<LocalApplication> engine;
  std::unique_ptr<HubSimulator> hub;
};

SimHubOptions::Device lockedDevice(std::uint32_t address) {
  SimHubOptions::Device device;
  device.info.address = address;
  device.info.group = 1;
  device.info.product = "Locked stick";
  device.password = "right";
  return device;
}

// The hub asks this client to use two locked devices and answers each bind "password
// required" 31 times: one prompt opens, the other device's request, which comes while it is
// open, is logged and dropped; a wrong password brings one prompt more, and once that one is
// cancelled a further answer opens none.
TEST_F(PasswordPrompts, AHubAnsweringOneBindManyTimesOpensOnePrompt) {
  constexpr std::size_t kRepeats = 30;
  HubSimulator::Options options;
  options.hub.groups.emplace_back();
  options.hub.groups.back().info.group = 1;
  options.hub.devices = {lockedDevice(5), lockedDevice(6)};
  options.hub.useRequests = {5, 6};
  options.hub.passwordAnswerRepeats = kRepeats;
  PasswordPromptCount prompts;
  const wxString droppedByEngine = "whose use this client did not ask for";
  const wxString droppedByWindow = "while the password prompt is open; the request is dropped";
  enum class Step { FirstPrompt, SecondPrompt, Done } step = Step::FirstPrompt;
  constexpr long kLimitMs = 90000;
  const wxLongLong deadline = wxGetLocalTimeMillis() + kLimitMs;
  wxTimer timer;
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    wxDialog* prompt = openModal<wxDialog>(kPasswordPrompt);
    if (!prompt) return;
    if (wxGetLocalTimeMillis() > deadline) {
      // Every prompt ends, however deep they stack, so that the test ends too.
      if (step != Step::Done) ADD_FAILURE() << "no end in sight: " << engine->showLog();
      step = Step::Done;
      prompt->EndModal(wxID_CANCEL);
      return;
    }
    if (step == Step::Done) return;
    const bool firstDone = step == Step::FirstPrompt && logged(droppedByEngine) >= 2 * kRepeats &&
                           logged(droppedByWindow) >= 1;
    const bool secondDone = step == Step::SecondPrompt && prompts.opened == 2 &&
                            logged(droppedByEngine) >= 3 * kRepeats;
    if (!firstDone && !secondDone) return;
    if (firstDone) {
      EXPECT_EQ(prompts.opened, 1);
      XRCCTRL(*prompt, "passwordTextCtrl", wxTextCtrl)->SetValue("wrong");
    }
    step = firstDone ? Step::SecondPrompt : Step::Done;
    wxCommandEvent press(wxEVT_BUTTON, XRCID(firstDone ? "okButton" : "cancelButton"));
    press.SetEventObject(prompt);
    prompt->ProcessWindowEvent(press);
  });
  timer.Start(10);
  linkHub(options);
  ASSERT_TRUE(pumpUntil([&] { return step == Step::Done && prompts.open == 0; }, kLimitMs))
      << engine->showLog();

  // Cancelled, the prompt leaves nothing awaited: one more answer for each device opens none.
  for (const SimHubOptions::Device& device : options.hub.devices) {
    ASSERT_TRUE(hub->sendMessage(simhub::deviceBindAck(-7, device.info)));
  }
  ASSERT_TRUE(pumpUntil([&] { return logged(droppedByEngine) >= 3 * kRepeats + 2; }, kLimitMs))
      << engine->showLog();
  timer.Stop();
  EXPECT_EQ(prompts.mostOpen, 1) << "a prompt opened inside another's loop";
  EXPECT_EQ(prompts.opened, 2);
  EXPECT_EQ(logged(droppedByWindow), 1u);
  const auto passwords = hub->hubReport().devicePasswords;
  ASSERT_EQ(passwords.size(), 1u);
  EXPECT_EQ(passwords[0].digestHex, simpassword::digestHex("wrong"));
}

}  // namespace
