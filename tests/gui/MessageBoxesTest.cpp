// The main window's message boxes in-process, as a hub that sends messages by the thousand
// meets them: one single message box at a time, with what comes meanwhile among the
// collected messages; texts shown cut and logged whole; the collected messages keep their
// newest rows and size their column once per burst. A real desktop application object on a
// virtual display (xvfb-run).
#include <gtest/gtest.h>
#include <wx/msgdlg.h>
// After wx/msgdlg.h, which it builds on.
#include <wx/generic/msgdlgg.h>
#include <wx/timer.h>

#include <algorithm>
#include <vector>

#include "gui/ShownMessageText.h"
#include "tests/gui/MainWindowFixture.h"
#include "tests/hub/CapturingLog.h"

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

}  // namespace
