// The log viewer: its line format and limit as pure rules, then the window in-process:
// records appended with the limit applied before each, the refresh from the log target, the
// clear, the copy to the system clipboard (read back with xclip while events are pumped),
// F5 and Escape, and the 3-second reload only in a service's front end.
#include <gtest/gtest.h>
#include <time.h>
#include <wx/dialog.h>
#include <wx/process.h>
#include <wx/stream.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include "core/EventBus.h"
#include "core/payloads/LogItemEvent.h"
#include "gui/dialogs/CustomLogViewerController.h"
#include "gui/dialogs/LogViewerText.h"
#include "tests/gui/MainWindowHost.h"
#include "tests/gui/ModalScript.h"
#include "tests/support/ScopedEnv.h"

namespace {

LogItemEvent record(wxLogLevel level, const wxString& message, time_t seconds) {
  LogItemEvent item;
  item.level = level;
  item.message = message;
  item.info.timestamp = seconds;
  item.info.timestampMS = static_cast<wxLongLong_t>(seconds) * 1000 + 999;
  return item;
}

wxString lines(int count, const wxString& line) {
  wxString text;
  for (int i = 0; i < count; ++i) text += line + "\n";
  return text;
}

class LogViewer : public MainWindowHost {
 protected:
  CustomLogViewerController& viewer() { return *controller->logViewerOf(); }
  wxString shown() { return viewer().textControl().GetValue(); }
};

}  // namespace

TEST(LogViewerText, EachLevelGetsItsPrefixAfterTheTimeInWholeSeconds) {
  ScopedEnv zone("TZ", "");
  tzset();
  const time_t at = 1700000000;  // 2023-11-14 22:13:20 UTC
  struct Case {
    wxLogLevel level;
    const char* line;
  };
  const Case cases[] = {
      {wxLOG_FatalError, "2023-11-14 22:13:20 FATAL :text\n"}, {wxLOG_Error, "2023-11-14 22:13:20 ERROR :text\n"},
      {wxLOG_Warning, "2023-11-14 22:13:20 WARN  :text\n"},   {wxLOG_Message, "2023-11-14 22:13:20 INFO  :text\n"},
      {wxLOG_Info, "2023-11-14 22:13:20 INFO  :text\n"},      {wxLOG_Trace, "2023-11-14 22:13:20 INFO  :text\n"},
      {wxLOG_User + 3, "2023-11-14 22:13:20 INFO  :text\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(logviewer::lineOf(record(c.level, "text", at)), c.line) << c.level;
}

TEST(LogViewerText, ALongTextKeepsWhatFollowsIts200thNewlineFromTheEndOrCutsItsLongLines) {
  const wxString exact(wxUniChar('a'), 32768);
  EXPECT_EQ(logviewer::keptText(exact), exact);
  const wxString half(wxUniChar('a'), 16384);
  const wxString over = exact + "b";
  EXPECT_EQ(logviewer::keptText(over), half + " [cut: 16385 more characters of this line not shown]")
      << "one line: its beginning";
  // A long record among few short ones: it is cut, and every short one stays, before and after.
  const wxString record(wxUniChar('r'), 140000);
  const wxString shortLines = lines(100, "short");
  const wxString cutRecord =
      wxString(wxUniChar('r'), 16384) + " [cut: 123616 more characters of this line not shown]\n";
  EXPECT_EQ(logviewer::keptText(shortLines + record + "\n"), shortLines + cutRecord);
  EXPECT_EQ(logviewer::keptText(record + "\n" + shortLines), cutRecord + shortLines);
  const wxString fewer = lines(50, "short");
  EXPECT_EQ(logviewer::keptText(fewer + record + "\n" + fewer), fewer + cutRecord + fewer);
  // Still too long with each line cut: what follows the middle of that.
  const wxString three = lines(3, record);
  const wxString threeCut = lines(3, cutRecord.BeforeLast('\n'));
  EXPECT_EQ(logviewer::keptText(three), threeCut.Mid(threeCut.length() / 2 + 1));
  // 300 lines of 199 characters and a newline: 60000 characters; 199 whole lines stay.
  const wxString many = lines(300, wxString(wxUniChar('x'), 199));
  EXPECT_EQ(logviewer::keptText(many), lines(199, wxString(wxUniChar('x'), 199)));
  const wxString head = lines(100, "short");
  EXPECT_EQ(logviewer::keptText(head), head);
}

TEST_F(LogViewer, RecordsAreAppendedWithTheLimitAppliedBeforeEach) {
  EXPECT_FALSE(viewer().window().IsShown());
  viewer().textControl().ChangeValue(lines(300, wxString(wxUniChar('x'), 199)));
  postEvent<EVT_LOG_ITEM>(record(wxLOG_Warning, "late", 0));
  pump();
  const wxString text = shown();
  EXPECT_TRUE(text.StartsWith(lines(199, wxString(wxUniChar('x'), 199)))) << text.length();
  EXPECT_TRUE(text.EndsWith(" WARN  :late\n")) << text.Right(40);
  EXPECT_EQ(text.length(), 199u * 200u + logviewer::lineOf(record(wxLOG_Warning, "late", 0)).length());
  EXPECT_FALSE(viewer().window().IsShown()) << "a record does not show the window";

  postEvent<EVT_LOG_VIEWER_CLEAR>();
  pump();
  EXPECT_EQ(shown(), "");
}

TEST_F(LogViewer, ARefreshShowsTheTargetsTextAndKeepsTheShownTextWhenItIsEmpty) {
  postEvent<EVT_LOG_ITEM>(record(wxLOG_Info, "appended", 0));
  pump();
  const wxString appended = shown();
  postEvent<EVT_LOG_VIEWER_REFRESH>();  // the memory target: an empty text
  ASSERT_TRUE(pumpUntil([&] { return viewer().window().IsShown(); }));
  EXPECT_EQ(shown(), appended);
  app.logText = "from the log target\n";
  ModalScript::click(viewer().window(), "refreshButton");
  ASSERT_TRUE(pumpUntil([&] { return shown() == app.logText; }));
  EXPECT_FALSE(viewer().refreshing()) << "the stand-alone program never reloads";

  // Escape and the close box only hide the window.
  wxKeyEvent escape(wxEVT_CHAR_HOOK);
  escape.m_keyCode = WXK_ESCAPE;
  viewer().window().GetEventHandler()->QueueEvent(escape.Clone());
  ASSERT_TRUE(pumpUntil([&] { return !viewer().window().IsShown(); }));
  wxKeyEvent f5(wxEVT_CHAR_HOOK);
  f5.m_keyCode = WXK_F5;
  viewer().window().GetEventHandler()->QueueEvent(f5.Clone());
  ASSERT_TRUE(pumpUntil([&] { return viewer().window().IsShown(); })) << "F5 refreshes and shows";
  viewer().window().Close();
  pump();
  EXPECT_FALSE(viewer().window().IsShown());
  EXPECT_EQ(shown(), app.logText);
}

TEST_F(LogViewer, AsAFrontEndTheTextReloadsUntilTheWindowIsClosed) {
  app.runningAsService = true;
  app.logText = "first\n";
  postEvent<EVT_LOG_VIEWER_REFRESH>();
  ASSERT_TRUE(pumpUntil([&] { return viewer().window().IsShown(); }));
  EXPECT_TRUE(viewer().refreshing());
  app.logText = "second\n";
  EXPECT_TRUE(pumpUntil([&] { return shown() == "second\n"; }, 20)) << "reloaded by the timer";
  ModalScript::click(viewer().window(), wxID_OK);
  ASSERT_TRUE(pumpUntil([&] { return !viewer().window().IsShown(); }));
  EXPECT_FALSE(viewer().refreshing());
}

TEST_F(LogViewer, CopyPutsTheLogTextOnTheClipboard) {
  if (!wxFileExists("/usr/bin/xclip")) GTEST_SKIP() << "xclip is missing (scripts/setup)";
  app.logText = wxString::FromUTF8("line one\nline two, with \xC3\xBCmlauts\n");
  ModalScript::click(viewer().window(), "copyButton");
  pump();
  // xclip asks this process for the clipboard, so it runs on its own while events are pumped.
  auto* reader = new wxProcess;
  reader->Redirect();
  bool ended = false;
  reader->Bind(wxEVT_END_PROCESS, [&ended](wxProcessEvent&) { ended = true; });
  ASSERT_NE(wxExecute("xclip -o -selection clipboard", wxEXEC_ASYNC, reader), 0);
  wxString copied;
  auto readSome = [&] {
    wxInputStream* out = reader->GetInputStream();
    char buffer[256];
    while (out && out->CanRead()) {
      out->Read(buffer, sizeof buffer);
      copied += wxString::FromUTF8(buffer, out->LastRead());
    }
  };
  EXPECT_TRUE(pumpUntil([&] {
    readSome();
    return ended;
  }));
  readSome();
  delete reader;
  EXPECT_EQ(copied, app.logText);
}
