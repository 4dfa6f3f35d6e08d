// The log targets on real files: line form, UTC time stamps, rotation at the size limit,
// the fallback file and the failed state.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/filename.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/EventBindings.h"
#include "core/EventBus.h"
#include "core/FileCustomLog.h"
#include "core/Language.h"
#include "core/MemoryCustomLog.h"
#include "core/PlatformState.h"
#include "core/ProgramEntry.h"
#include "core/Utf8Text.h"
#include "testbed/support/TempDir.h"
#include "tests/support/EventLoop.h"
#include "tests/support/PipeWaitGuard.h"
#include "tests/support/RecordingLog.h"
#include "tests/support/TextsWithoutUtf8Form.h"

namespace {

class LogTargets : public testing::Test {
 protected:
  void SetUp() override {
    setLanguage("EN-US");
    maxLogSizeKiB = 0;
    deliverQueuedEvents();  // nothing from an earlier test may count here
    bindings.bind(EVT_DISPLAY_SINGLE_MESSAGE_BOX, &LogTargets::onMessageBox, this);
    bindings.bind(EVT_LOG_ITEM, &LogTargets::onLogItem, this);
  }
  void onMessageBox(wxThreadEvent& event) {
    if (auto box = takePayload<EVT_DISPLAY_SINGLE_MESSAGE_BOX>(event)) boxes.push_back(*box);
  }
  void onLogItem(wxThreadEvent& event) {
    if (auto item = takePayload<EVT_LOG_ITEM>(event)) items.push_back(*item);
  }
  static void record(CustomLog& log, wxLogLevel level, const wxString& text) {
    wxLog* previous = wxLog::SetActiveTarget(&log);
    wxLog::SetLogLevel(wxLOG_Max);
    wxLog::SetVerbose(true);
    wxLogGeneric(level, "%s", text);
    wxLog::FlushActive();
    wxLog::SetActiveTarget(previous);
  }
  static std::string bytesOf(const wxString& path) {
    std::ifstream file(path.fn_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  static std::size_t sizeOf(const wxString& path) {
    struct stat info {};
    return stat(path.fn_str(), &info) == 0 ? static_cast<std::size_t>(info.st_size) : 0;
  }
  static mode_t modeOf(const wxString& path) {
    struct stat info {};
    return stat(path.fn_str(), &info) == 0 ? info.st_mode & 07777 : 0;
  }

  TempDir dir;
  EventBindings bindings;
  std::vector<MessageBoxEvent> boxes;
  std::vector<LogItemEvent> items;
};

}  // namespace

TEST_F(LogTargets, LinesCarryUtcStampsAndLevelWords) {
  setenv("TZ", "EET-2", 1);  // a zone two hours east of UTC, then the entry point's step
  useUtcForLocalTimes();
  const auto utcHour = [](std::time_t at) {
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d %H", std::gmtime(&at));
    return wxString(text);
  };
  const wxString hourBefore = utcHour(std::time(nullptr));
  const wxString path = dir.file("logs/rmxu.log");
  FileCustomLog log(path, dir.file("fallback.log"));
  record(log, wxLOG_Warning, "careful %s");
  record(log, wxLOG_Debug, "details");
  record(log, wxLOG_Error, "broken");
  const wxString hourAfter = utcHour(std::time(nullptr));

  const wxArrayString lines = wxSplit(TempDir::read(path).Trim(), '\n', 0);
  ASSERT_EQ(lines.size(), 4u);
  wxFileName absolute(path);
  absolute.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_ABSOLUTE);
  EXPECT_TRUE(lines[0].EndsWith(" INFO  :Logging to " + absolute.GetFullPath())) << lines[0];
  EXPECT_TRUE(lines[1].EndsWith(" WARN  :careful %s")) << lines[1];
  EXPECT_TRUE(lines[2].EndsWith(" INFO  :details")) << lines[2];
  EXPECT_TRUE(lines[3].EndsWith(" ERROR :broken")) << lines[3];
  EXPECT_TRUE(lines[1].StartsWith(hourBefore) || lines[1].StartsWith(hourAfter)) << lines[1];
  EXPECT_EQ(lines[1][19], ' ');
  struct stat info {};
  ASSERT_EQ(stat(path.fn_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  ASSERT_EQ(stat(dir.file("logs").fn_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  EXPECT_EQ(log.getLogText(), TempDir::read(path));
  deliverQueuedEvents();
  ASSERT_EQ(items.size(), 3u);  // every record reaches the log viewer
  EXPECT_EQ(items[0].message, "careful %s");
  EXPECT_EQ(maxLogSizeKiB, 64);
}

// A record that another thread made is written later, on the main thread: it keeps the time it
// was made, in the file and for the viewer alike.
TEST_F(LogTargets, ARecordIsStampedWithTheTimeItWasMadeNotWritten) {
  useUtcForLocalTimes();
  const wxString path = dir.file("rmxu.log");
  FileCustomLog log(path, path);
  wxLogRecordInfo made(__FILE__, __LINE__, __func__, nullptr);
  made.timestampMS = 1700000000123;  // 2023-11-14 22:13:20.123 UTC
  wxLog* previous = wxLog::SetActiveTarget(&log);
  wxLog::OnLog(wxLOG_Warning, "made long ago", made);
  wxLog::SetActiveTarget(previous);
  const wxString text = TempDir::read(path);
  EXPECT_TRUE(text.EndsWith("\n2023-11-14 22:13:20 WARN  :made long ago\n")) << text;
  deliverQueuedEvents();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].info.timestampMS, made.timestampMS);
}

// Such a record used to go missing from the file (or to put bytes there that are not
// UTF-8, which then made the whole log read as ISO-8859-1).
TEST_F(LogTargets, ARecordWithACharacterWithoutUtf8FormIsKeptWithItReplaced) {
  const wxString path = dir.file("rmxu.log");
  FileCustomLog log(path, dir.file("fallback.log"));
  const std::vector<TextWithoutUtf8Form> cases = textsWithoutUtf8Form();
  for (const TextWithoutUtf8Form& c : cases) {
    record(log, wxLOG_Message, wxString("before ") + c.what);
    record(log, wxLOG_Error, c.text);
    record(log, wxLOG_Message, wxString("after ") + c.what);
  }
  const std::string bytes = bytesOf(path);
  EXPECT_TRUE(isWellFormedUtf8(bytes));
  const wxArrayString lines = wxSplit(textFromUtf8OrEmpty(bytes).Trim(), '\n', 0);
  ASSERT_EQ(lines.size(), 1 + 3 * cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_TRUE(lines[1 + 3 * i].EndsWith(wxString("before ") + cases[i].what));
    EXPECT_TRUE(lines[2 + 3 * i].EndsWith("ERROR :" + wxString::FromUTF8(kReplacedUtf8)))
        << lines[2 + 3 * i];
    EXPECT_TRUE(lines[3 + 3 * i].EndsWith(wxString("after ") + cases[i].what));
  }
  // The viewer, and the front end that receives the records as documents, get them too.
  deliverQueuedEvents();
  ASSERT_EQ(items.size(), 3 * cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(utf8FromText(items[1 + 3 * i].message), std::string(kReplacedUtf8));
  }
}

TEST_F(LogTargets, RotatesOnlyPastTheLimitAndKeepsOneOlderFile) {
  const wxString path = dir.file("rmxu.log");
  FileCustomLog log(path, path);
  const std::size_t limit = 64 * 1024;
  {
    std::ofstream pad(path.utf8_string(), std::ios::app);
    pad << std::string(limit - sizeOf(path), 'x');
  }
  ASSERT_EQ(sizeOf(path), limit);
  record(log, wxLOG_Message, "at the limit");  // exactly the limit: no rotation
  EXPECT_FALSE(TempDir::exists(path + ".0"));
  record(log, wxLOG_Message, "past the limit");  // the file is now larger: rotate first
  ASSERT_TRUE(TempDir::exists(path + ".0"));
  EXPECT_TRUE(TempDir::read(path + ".0").EndsWith("INFO  :at the limit\n"));
  EXPECT_TRUE(TempDir::read(path).Contains("INFO  :Logging to "));
  EXPECT_TRUE(TempDir::read(path).EndsWith("INFO  :past the limit\n"));
  EXPECT_TRUE(log.getLogText().StartsWith(TempDir::read(path + ".0")));

  log.clearLog();
  EXPECT_FALSE(TempDir::exists(path + ".0"));
  const wxString cleared = log.getLogText();
  EXPECT_TRUE(cleared.Contains("INFO  :Logging to ")) << cleared;
  EXPECT_EQ(cleared.Freq('\n'), 1u);
}

TEST_F(LogTargets, FallsBackThenFailsWithoutLosingTheViewerFeed) {
  TempDir::write(dir.file("plain-file"), "not a directory");
  const wxString blocked = dir.file("plain-file/rmxu.log");
  {
    FileCustomLog log(blocked, dir.file("fallback/rmxu.log"));
    EXPECT_FALSE(log.isFailed());
    EXPECT_EQ(log.fileInUse(), dir.file("fallback/rmxu.log"));
    deliverQueuedEvents();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].message.StartsWith("The log file " + blocked + " cannot be opened ("));
    EXPECT_EQ(boxes[0].style, 516);
  }
  boxes.clear();
  FileCustomLog failed(blocked, dir.file("plain-file/fallback.log"));
  EXPECT_TRUE(failed.isFailed());
  record(failed, wxLOG_Error, "nowhere to go");
  failed.clearLog();
  const wxString text = failed.getLogText();
  EXPECT_TRUE(text.EndsWith(" ERROR :Unable to log to file " + blocked + "!\n")) << text;
  deliverQueuedEvents();
  EXPECT_EQ(boxes.size(), 2u);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].message, "nowhere to go");
}

// Run as root through sudo with the log in the user's home, the user could plant a link
// where the log or its directory goes, to have another file written or its mode changed.
TEST_F(LogTargets, ALinkWhereTheLogOrItsDirectoryGoesIsNeverFollowed) {
  const wxString canary = dir.file("canary");
  const struct {
    const char* link;
    const char* log;
  } cases[] = {{"logs", "logs/rmxu.log"}, {"rmxu.log", "rmxu.log"}};
  for (const auto& c : cases) {
    TempDir::write(canary, "canary");
    ASSERT_EQ(chmod(canary.fn_str(), 0600), 0);
    ASSERT_EQ(symlink(canary.fn_str(), dir.file(c.link).fn_str()), 0);
    {
      const FileCustomLog log(dir.file(c.log), dir.file(c.log));
      EXPECT_TRUE(log.isFailed()) << c.log;
    }
    EXPECT_EQ(modeOf(canary), 0600u) << c.log;
    EXPECT_EQ(TempDir::read(canary), "canary") << c.log;
  }
}

// The log text reads the older copy as a file the user may have put there: a link to a
// secret, a named pipe that would stall the main thread for good, or a huge file.
TEST_F(LogTargets, TheLogTextShowsNoLinkNoPipeAndAtMostTwiceTheLimitOfTheOlderCopy) {
  const wxString path = dir.file("rmxu.log");
  const wxString secret = dir.file("secret");
  TempDir::write(secret, "root's secret line\n");
  ASSERT_EQ(chmod(secret.fn_str(), 0600), 0);
  FileCustomLog log(path, path);
  const std::size_t limit = 2 * 64 * 1024;
  ASSERT_EQ(FileCustomLog::readLimitBytes(), limit);

  ASSERT_EQ(symlink(secret.fn_str(), (path + ".0").fn_str()), 0);
  {
    RecordingLog records;
    const wxString text = log.getLogText();
    EXPECT_FALSE(text.Contains("secret")) << text;
    EXPECT_TRUE(text.Contains("INFO  :Logging to ")) << text;
    EXPECT_TRUE(records.has("Log file " + path + ".0 not shown: it is a symbolic link"));
  }
  ASSERT_EQ(unlink((path + ".0").fn_str()), 0);

  ASSERT_TRUE(makePipe((path + ".0").ToStdString()));
  wxString fromPipe;
  EXPECT_TRUE(finishesWithoutWaitingOnPipe((path + ".0").ToStdString(), [&] { fromPipe = log.getLogText(); }));
  EXPECT_TRUE(fromPipe.StartsWith(TempDir::read(path).BeforeFirst('\n'))) << fromPipe;
  ASSERT_EQ(unlink((path + ".0").fn_str()), 0);

  {
    // Lines of 64 bytes, numbered, four times the bound.
    std::ofstream older((path + ".0").utf8_string());
    for (std::size_t line = 0; line < 4 * limit / 64; ++line) {
      char text[65];
      std::snprintf(text, sizeof text, "%08zu%055d\n", line, 0);
      older << text;
    }
  }
  const wxString text = log.getLogText();
  const wxString current = TempDir::read(path);
  ASSERT_TRUE(text.EndsWith(current));
  const wxString olderPart = text.Left(text.length() - current.length());
  EXPECT_LE(olderPart.length(), limit);
  EXPECT_GT(olderPart.length(), limit - 64);
  EXPECT_TRUE(olderPart.EndsWith(wxString::Format("%08zu", 4 * limit / 64 - 1) + wxString('0', 55) + "\n"));
  EXPECT_EQ(olderPart.length() % 64, 0u) << "the cut line goes whole";
}

// The current file is read through the descriptor the log writes to: a link the user puts
// in its place later is never read.
TEST_F(LogTargets, TheLogTextReadsTheFileTheLogWritesNotWhatNowHasItsName) {
  const wxString path = dir.file("rmxu.log");
  const wxString secret = dir.file("secret");
  TempDir::write(secret, "root's secret line\n");
  FileCustomLog log(path, path);
  record(log, wxLOG_Message, "written before the swap");
  ASSERT_EQ(rename(path.fn_str(), dir.file("moved").fn_str()), 0);
  ASSERT_EQ(symlink(secret.fn_str(), path.fn_str()), 0);
  const wxString text = log.getLogText();
  EXPECT_FALSE(text.Contains("secret")) << text;
  EXPECT_TRUE(text.EndsWith("INFO  :written before the swap\n")) << text;
}

// A named pipe where the log file goes would have its opening wait for a reader for good.
TEST_F(LogTargets, ANamedPipeWhereTheLogGoesIsPassedOverForTheFallback) {
  const wxString pipe = dir.file("rmxu.log");
  ASSERT_TRUE(makePipe(pipe.ToStdString()));
  std::unique_ptr<FileCustomLog> log;
  EXPECT_TRUE(finishesWithoutWaitingOnPipe(pipe.ToStdString(), [&] {
    log = std::make_unique<FileCustomLog>(pipe, dir.file("fallback.log"));
  }));
  EXPECT_EQ(log->fileInUse(), dir.file("fallback.log"));
  EXPECT_FALSE(log->isFailed());
  deliverQueuedEvents();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(boxes[0].message.StartsWith("The log file " + pipe + " cannot be opened (")) << boxes[0].message;
}

TEST_F(LogTargets, MemoryTargetOnlyFeedsTheViewer) {
  struct ClearSink {
    void handle(wxThreadEvent&) { ++clears; }
    int clears = 0;
    EventBindings bindings;
  } sink;
  sink.bindings.bind(EVT_LOG_VIEWER_CLEAR, &ClearSink::handle, &sink);
  MemoryCustomLog log;
  record(log, wxLOG_Message, "kept by the viewer only");
  EXPECT_EQ(log.getLogText(), "");
  postEvent<EVT_CLEAR_LOG>();  // reaches the target through the bus
  deliverQueuedEvents();
  EXPECT_EQ(sink.clears, 1);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].message, "kept by the viewer only");
}
