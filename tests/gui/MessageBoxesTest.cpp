// The main window's message boxes and prompts in-process, as a hub that sends messages by
// the thousand meets them: one single message box at a time, with what comes meanwhile among
// the collected messages; texts shown cut and logged whole; the collected messages keep their
// newest rows and size their column once per burst; one device password prompt at a time,
// the requests that come meanwhile waiting their turn (one per device and hub link, dropped
// with the link), each prompt naming its device and hub; and the desktop's own engine with a
// hub that asks it to use two or three locked devices at once and answers each bind
// "password required" again and again, or started with a log file that it cannot open, whose
// box says which and why. A real desktop application object on a virtual display (xvfb-run).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <wx/checkbox.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>
// After wx/msgdlg.h, which it builds on.
#include <wx/generic/msgdlgg.h>
#include <wx/timer.h>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/LocalApplication.h"
#include "gui/ShownMessageText.h"
#include "testbed/hubsim/HubSimulator.h"
#include "testbed/hubsim/SimHubMessages.h"
#include "testbed/hubsim/SimPasswordDigest.h"
#include "tests/engine/EventRecorder.h"
#include "tests/engine/TestEngineCommandLine.h"
#include "tests/gui/MainWindowFixture.h"
#include "tests/gui/ModalScript.h"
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
// The layout's name of the device password prompt, which its window bears.
const wxString kPasswordPromptName = "saveablePasswordDialog";

wxString promptTitle(const wxString& device, const wxString& hub) {
  return kPasswordPrompt + " - " + device + " (" + hub + ")";
}

RequestDevicePasswordPayload passwordRequest(std::uint32_t address, std::uint16_t connectionId) {
  RequestDevicePasswordPayload request;
  request.address = address;
  request.connectionId = connectionId;
  return request;
}

// The device password prompt whose modal loop runs, else null.
wxDialog* openPasswordPrompt() {
  for (wxWindow* window : wxTopLevelWindows) {
    auto* dialog = dynamic_cast<wxDialog*>(window);
    if (dialog && dialog->IsModal() && dialog->GetName() == kPasswordPromptName) return dialog;
  }
  return nullptr;
}

// Types the password and presses OK (queued, as a person's click is), or presses Cancel.
void answerPrompt(wxDialog& prompt, const wxString& password, bool save = false) {
  XRCCTRL(prompt, "passwordTextCtrl", wxTextCtrl)->SetValue(password);
  XRCCTRL(prompt, "saveCheckBox", wxCheckBox)->SetValue(save);
  ModalScript::click(prompt, "okButton");
}
void cancelPrompt(wxDialog& prompt) { ModalScript::click(prompt, "cancelButton"); }

// The device password prompts as they open and close: their titles in order, how many are
// open. A prompt left open for 30 s is a failure and is cancelled, so that no test hangs on a
// prompt that should not have opened.
class PasswordPromptLog : public wxModalDialogHook {
 public:
  PasswordPromptLog() {
    Register();
    watchdog.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
      wxDialog* prompt = openPasswordPrompt();
      if (!prompt || wxGetLocalTimeMillis() - openedAt < kLimitMs) return;
      ADD_FAILURE() << "a prompt stayed open: " << prompt->GetTitle();
      prompt->EndModal(wxID_CANCEL);
    });
    watchdog.Start(100);
  }
  ~PasswordPromptLog() override { Unregister(); }
  std::vector<wxString> titles;
  int open = 0;
  int mostOpen = 0;

 protected:
  int Enter(wxDialog* dialog) override {
    if (dialog->GetName() == kPasswordPromptName) {
      titles.push_back(dialog->GetTitle());
      openedAt = wxGetLocalTimeMillis();
      mostOpen = std::max(mostOpen, ++open);
    }
    return wxID_NONE;
  }
  void Exit(wxDialog* dialog) override {
    if (dialog->GetName() == kPasswordPromptName) --open;
  }

 private:
  static constexpr long kLimitMs = 30000;
  wxTimer watchdog;
  wxLongLong openedAt;
};

// Three devices on two hubs, as the window's tree shows them: device 5 by its local name.
void showLockedDevices() {
  postEvent<EVT_CONNECTION_STATE>(hub(1, "North Hub"));
  postEvent<EVT_CONNECTION_STATE>(hub(2, "South Hub"));
  DeviceEvent named = device(1, 5, 1, "Stick A");
  named.localName = "Door key";
  postEvent<EVT_DEVICE_INFO>(named);
  postEvent<EVT_DEVICE_INFO>(device(1, 6, 1, "Stick B"));
  postEvent<EVT_DEVICE_INFO>(device(2, 7, 1, "Stick C"));
  pump();
}

const wxString kRepeatDropped = "was asked for again while its prompt is open or waits its turn";

// Three requests at once: one prompt at a time, in the order asked, each naming its device
// and hub; a repeat for the device asked for and for one waiting is dropped; Cancel ends only
// its own device's request.
TEST_F(MessageBoxes, PasswordRequestsWaitTheirTurnAndEachPromptNamesItsDevice) {
  open();
  showLockedDevices();
  CapturingLog log;
  PasswordPromptLog prompts;
  EventRecorder<EVT_DEVICE_PASSWORD> sent;
  EventRecorder<EVT_SAVE_DEVICE_PASSWORD> saved;
  const wxString first = promptTitle("Door key", "North Hub");
  const wxString second = promptTitle("Stick B", "North Hub");
  const wxString third = promptTitle("Stick C", "South Hub");
  ModalScript script;
  script
      .in(first,
          [](wxDialog&) {
            postEvent<EVT_REQUEST_DEVICE_PASSWORD>(passwordRequest(5, 1));
            postEvent<EVT_REQUEST_DEVICE_PASSWORD>(passwordRequest(7, 2));
          })
      .in(first, [](wxDialog& prompt) { answerPrompt(prompt, "one", true); })
      .in(second, cancelPrompt)
      .in(third, [](wxDialog& prompt) { answerPrompt(prompt, "three"); });
  for (const auto& [address, connectionId] :
       std::vector<std::pair<std::uint32_t, std::uint16_t>>{{5, 1}, {6, 1}, {7, 2}}) {
    postEvent<EVT_REQUEST_DEVICE_PASSWORD>(passwordRequest(address, connectionId));
  }
  ASSERT_TRUE(pumpUntil([&] { return script.finished() && prompts.open == 0; }));
  pump();

  EXPECT_EQ(prompts.titles, (std::vector<wxString>{first, second, third}));
  EXPECT_EQ(prompts.mostOpen, 1) << "a prompt opened inside another's loop";
  EXPECT_EQ(
      countStartingWith(log.texts(), "The password of device 5 on connection 1 " + kRepeatDropped),
      1u);
  EXPECT_EQ(
      countStartingWith(log.texts(), "The password of device 7 on connection 2 " + kRepeatDropped),
      1u);
  std::vector<std::tuple<std::uint32_t, unsigned, wxString>> passwords;
  for (const AddressConnIdStringPayload& password : sent.payloads) {
    passwords.emplace_back(password.address, password.connectionId, password.string);
  }
  EXPECT_EQ(passwords, (std::vector<std::tuple<std::uint32_t, unsigned, wxString>>{
                           {5, 1u, "one"}, {7, 2u, "three"}}));
  ASSERT_EQ(saved.payloads.size(), 1u);
  EXPECT_EQ(saved.payloads[0].address, 5u);

  // All answered, a new request opens its prompt at once.
  ModalScript again;
  again.in(second, [](wxDialog& prompt) { answerPrompt(prompt, "two"); });
  postEvent<EVT_REQUEST_DEVICE_PASSWORD>(passwordRequest(6, 1));
  ASSERT_TRUE(pumpUntil([&] { return again.finished() && prompts.open == 0; }));
  pump();
  ASSERT_EQ(sent.payloads.size(), 3u);
  EXPECT_EQ(sent.payloads[2].string, "two");
}

// A hub link that ends drops its waiting requests, and closes its open prompt, which sends
// nothing; the hub linked again, its device is asked for anew.
TEST_F(MessageBoxes, ALinkThatEndsTakesItsPasswordRequestsAlong) {
  open();
  showLockedDevices();
  CapturingLog log;
  PasswordPromptLog prompts;
  EventRecorder<EVT_DEVICE_PASSWORD> sent;
  const wxString first = promptTitle("Door key", "North Hub");
  ModalScript script;
  script
      .in(first,
          [](wxDialog&) {
            postEvent<EVT_CONNECTION_STATE>(hub(2, "South Hub", CONN_STATE_CLOSED));
          })
      .in(first, [](wxDialog& prompt) {
        XRCCTRL(prompt, "passwordTextCtrl", wxTextCtrl)->SetValue("typed");
        postEvent<EVT_CONNECTION_STATE>(hub(1, "North Hub", CONN_STATE_WAITING));
      });
  for (const auto& [address, connectionId] :
       std::vector<std::pair<std::uint32_t, std::uint16_t>>{{5, 1}, {7, 2}, {6, 1}}) {
    postEvent<EVT_REQUEST_DEVICE_PASSWORD>(passwordRequest(address, connectionId));
  }
  ASSERT_TRUE(pumpUntil([&] { return script.finished() && prompts.open == 0; }));
  pump();
  EXPECT_EQ(prompts.titles, std::vector<wxString>{first});
  EXPECT_TRUE(sent.payloads.empty());
  EXPECT_TRUE(log.contains(
      "The password prompt for device 5 on connection 1 is closed: the link to its hub ended"));

  post<EVT_CONNECTION_STATE>(hub(1, "North Hub"));
  ModalScript again;
  again.in(promptTitle("Stick B", "North Hub"),
           [](wxDialog& prompt) { answerPrompt(prompt, "six"); });
  postEvent<EVT_REQUEST_DEVICE_PASSWORD>(passwordRequest(6, 1));
  ASSERT_TRUE(pumpUntil([&] { return again.finished() && prompts.open == 0; }));
  pump();
  ASSERT_EQ(sent.payloads.size(), 1u);
  EXPECT_EQ(sent.payloads[0].address, 6u);
  EXPECT_EQ(sent.payloads[0].string, "six");
}

const wxString kAfterLinkEnded = "was asked for after the link to its hub ended";

// The engine asks for a password as it handles a hub's "password required", which may come
// just before the hub's link ends: the request is then taken after the window has handled
// the link's end. A link that ended (closed, or waiting to be made again), or that the tree
// never showed, gets no prompt, only a log record; a live link's request that follows still
// opens its prompt.
TEST_F(MessageBoxes, ARequestTakenAfterItsLinkEndedOpensNoPrompt) {
  open();
  showLockedDevices();
  postEvent<EVT_CONNECTION_STATE>(hub(3, "West Hub"));
  postEvent<EVT_DEVICE_INFO>(device(3, 8, 1, "Stick D"));
  pump();
  CapturingLog log;
  PasswordPromptLog prompts;
  EventRecorder<EVT_DEVICE_PASSWORD> sent;
  const wxString live = promptTitle("Door key", "North Hub");
  ModalScript script;
  script.in(live, [](wxDialog& prompt) { answerPrompt(prompt, "one"); });
  // A prompt that should not have opened is cancelled at once, so that the live one's turn
  // comes.
  wxTimer stray;
  stray.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    wxDialog* prompt = openPasswordPrompt();
    if (prompt && prompt->GetTitle() != live) prompt->EndModal(wxID_CANCEL);
  });
  stray.Start(10);
  // In the order the engine's handlers queue them.
  postEvent<EVT_CONNECTION_STATE>(hub(2, "South Hub", CONN_STATE_CLOSED));
  postEvent<EVT_CONNECTION_STATE>(hub(3, "West Hub", CONN_STATE_WAITING));
  postEvent<EVT_REQUEST_DEVICE_PASSWORD>(passwordRequest(7, 2));
  postEvent<EVT_REQUEST_DEVICE_PASSWORD>(passwordRequest(8, 3));
  postEvent<EVT_REQUEST_DEVICE_PASSWORD>(passwordRequest(9, 4));
  postEvent<EVT_REQUEST_DEVICE_PASSWORD>(passwordRequest(5, 1));
  ASSERT_TRUE(pumpUntil([&] { return script.finished() && prompts.open == 0; }));
  pump();

  EXPECT_EQ(prompts.titles, std::vector<wxString>{live});
  for (const auto& [address, connectionId] :
       std::vector<std::pair<unsigned, unsigned>>{{7, 2}, {8, 3}, {9, 4}}) {
    EXPECT_EQ(countStartingWith(log.texts(),
                                wxString::Format("The password of device %u on connection %u ",
                                                 address, connectionId) +
                                    kAfterLinkEnded),
              1u)
        << address;
  }
  ASSERT_EQ(sent.payloads.size(), 1u);
  EXPECT_EQ(sent.payloads[0].address, 5u);
  EXPECT_EQ(sent.payloads[0].connectionId, 1u);
}

// The desktop program's own engine with its window, as the desktop program starts it; the
// client driver keeps what it is given.
class DesktopEngine : public testing::Test {
 protected:
  void TearDown() override {
    engine.reset();
    pump();
  }

  void startEngine(const wxString& logTarget) {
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
    engine->useCommandLine(testEngineCommandLine(dir.file("rmxu.ini"), logTarget));
    ASSERT_TRUE(engine->start());
    pump();
  }

  TempDir dir;
  const ScopedEnv home{"HOME", dir.path().utf8_str()};
  std::unique_ptr<LocalApplication> engine;
};

// Started with a log file that cannot be opened, the engine's box names the file and the
// failure, in English: no language is chosen yet when the log opens.
TEST_F(DesktopEngine, ALogFileThatCannotBeOpenedIsNamedInItsBox) {
  const wxString folder = dir.file("logs");
  ASSERT_EQ(mkdir(folder.fn_str(), 0755), 0);
  setLanguage("");  // as at the program's start
  wxString shown;
  whenModalOpens<wxGenericMessageDialog>([&](wxGenericMessageDialog& box) {
    shown = box.GetMessage();
    box.EndModal(wxID_OK);
  });
  startEngine(folder);
  ASSERT_TRUE(pumpUntil([&] { return !shown.empty(); }));
  EXPECT_EQ(shown, "The log file " + folder + " cannot be opened (21): Is a directory");
}

// The desktop engine linked to a simulated hub on loopback.
class PasswordPrompts : public DesktopEngine {
 protected:
  // A file log, which showLog reads back.
  void SetUp() override { startEngine(dir.file("engine.log")); }
  void TearDown() override {
    DesktopEngine::TearDown();
    hub.reset();
  }

  void linkHub(const HubSimulator::Options& options) {
    hub = std::make_unique<HubSimulator>(options);
    HostPortPayload address;
    address.host = "127.0.0.1";
    address.port = hub->port();
    postEvent<EVT_KNOWN_HUB_ADD>(address);
  }

  void useLockedDevicesAtOnce(std::uint32_t devices, std::size_t repeats);

  // The engine's log lines that hold both texts.
  std::size_t logged(const wxString& text, const wxString& also = wxString()) const {
    std::size_t count = 0;
    for (const wxString& line : wxSplit(engine->showLog(), '\n')) {
      count += line.Contains(text) && line.Contains(also);
    }
    return count;
  }

  std::unique_ptr<HubSimulator> hub;
};

SimHubOptions::Device lockedDevice(std::uint32_t address) {
  SimHubOptions::Device device;
  device.info.address = address;
  device.info.group = 1;
  device.info.product = "Locked stick " + std::to_string(address);
  device.password = "right";
  return device;
}

// The hub asks this client to use `devices` locked devices at once and answers each bind or
// password "password required" `repeats` times more: one prompt is open at a time, and each
// device gets one in turn. The first prompt gets a wrong password, and its device's new
// request waits behind the others. Every device is in use once its right password is in, and
// a further answer opens no prompt.
void PasswordPrompts::useLockedDevicesAtOnce(std::uint32_t devices, std::size_t repeats) {
  HubSimulator::Options options;
  options.hub.loginAck.serverName = "Locked Hub";
  options.hub.groups.emplace_back();
  options.hub.groups.back().info.group = 1;
  for (std::uint32_t address = 5; address < 5 + devices; ++address) {
    options.hub.devices.push_back(lockedDevice(address));
    options.hub.useRequests.push_back(address);
  }
  options.hub.passwordAnswerRepeats = repeats;
  PasswordPromptLog prompts;
  const wxString droppedByEngine = "whose use this client did not ask for";
  // The first prompt is answered once every first answer's repeats are dropped, so that every
  // other device's request waits; the second once the wrong password's are, so that its
  // device's new request waits too.
  std::size_t answered = 0;
  wxTimer timer;
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    wxDialog* prompt = openPasswordPrompt();
    // Once each: the click queued for an answered prompt may not have closed it yet.
    if (!prompt || prompts.titles.size() != answered + 1) return;
    const std::size_t due = answered == 0   ? devices * repeats
                            : answered == 1 ? (devices + 1) * repeats
                                            : 0;
    if (logged(droppedByEngine) < due) return;
    answerPrompt(*prompt, answered == 0 ? "wrong" : "right");
    ++answered;
  });
  timer.Start(10);
  linkHub(options);
  const auto allBound = [&] {
    for (const SimHubOptions::Device& device : options.hub.devices) {
      if (logged(wxString::Format("Device %u BOUND", device.info.address), "(success)") != 1) {
        return false;
      }
    }
    return true;
  };
  ASSERT_TRUE(pumpUntil([&] { return allBound() && prompts.open == 0; }, 90)) << engine->showLog();

  // In use, the devices take a further answer as one for none of theirs: no prompt opens.
  const std::size_t droppedBefore = logged(droppedByEngine);
  for (const SimHubOptions::Device& device : options.hub.devices) {
    ASSERT_TRUE(hub->sendMessage(simhub::deviceBindAck(-7, device.info)));
  }
  ASSERT_TRUE(pumpUntil([&] { return logged(droppedByEngine) >= droppedBefore + devices; }, 90))
      << engine->showLog();
  timer.Stop();
  EXPECT_EQ(prompts.mostOpen, 1) << "a prompt opened inside another's loop";
  // Each device once, then the one whose password was wrong again.
  ASSERT_EQ(prompts.titles.size(), devices + 1);
  std::vector<wxString> firstRound(prompts.titles.begin(), prompts.titles.end() - 1);
  std::sort(firstRound.begin(), firstRound.end());
  std::vector<wxString> expected;
  for (const SimHubOptions::Device& device : options.hub.devices) {
    expected.push_back(promptTitle(device.info.product, "Locked Hub"));
  }
  EXPECT_EQ(firstRound, expected);
  EXPECT_EQ(prompts.titles.back(), prompts.titles.front());
  const auto passwords = hub->hubReport().devicePasswords;
  ASSERT_EQ(passwords.size(), devices + 1);
  EXPECT_EQ(passwords[0].digestHex, simpassword::digestHex("wrong"));
  for (std::size_t i = 1; i < passwords.size(); ++i) {
    EXPECT_EQ(passwords[i].digestHex, simpassword::digestHex("right"));
  }
}

// A hub that answers each bind 31 times still opens one prompt for it.
TEST_F(PasswordPrompts, TwoLockedDevicesAskedAtOnceAreAskedForInTurn) {
  useLockedDevicesAtOnce(2, 30);
}

TEST_F(PasswordPrompts, ThreeLockedDevicesAskedAtOnceAreAskedForInTurn) {
  useLockedDevicesAtOnce(3, 5);
}

}  // namespace
