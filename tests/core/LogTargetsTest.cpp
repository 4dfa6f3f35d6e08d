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

// A place the log file cannot be opened is named in the box with the system's number and
// words for the failure; logging goes on in the fallback file. A link, a named pipe or a
// device in the file's place is never opened.
TEST_F(LogTargets, APlaceTheLogCannotGoIsNamedWithItsErrorInWords) {
  TempDir::write(dir.file("plain-file"), "not a directory");
  ASSERT_EQ(mkdir(dir.file("folder").fn_str(), 0755), 0);
  ASSERT_EQ(symlink(dir.file("link-target").fn_str(), dir.file("link").fn_str()), 0);
  ASSERT_TRUE(makePipe(dir.file("pipe").ToStdString()));
  const struct {
    wxString path;
    const char* failure;
  } places[] = {
      {dir.file("folder"), "(21): Is a directory"},
      {dir.file("plain-file/rmxu.log"), "(20): Not a directory"},
      {dir.file("link"), "(40): Too many levels of symbolic links"},
      {dir.file("pipe"), "(22): Not a regular file"},
      {"/dev/null", "(22): Not a regular file"},
  };
  for (const auto& place : places) {
    boxes.clear();
    {
      const FileCustomLog log(place.path, dir.file("fallback.log"));
      EXPECT_EQ(log.fileInUse(), dir.file("fallback.log")) << place.path;
    }
    deliverQueuedEvents();
    ASSERT_EQ(boxes.size(), 1u) << place.path;
    EXPECT_EQ(boxes[0].message, "The log file " + place.path + " cannot be opened " + place.failure);
    EXPECT_EQ(boxes[0].style, 516);
  }
  EXPECT_FALSE(TempDir::exists(dir.file("link-target")));
}

// The log opens before the settings name a language: until one is chosen its failure is told
// in English, afterwards in the chosen language.
TEST_F(LogTargets, AnOpenFailureIsToldInTheChosenLanguageOrElseInEnglish) {
  const wxString folder = dir.file("folder");
  ASSERT_EQ(mkdir(folder.fn_str(), 0755), 0);
  const struct {
    const char* language;
    wxString message;
  } languages[] = {
      {"", "The log file " + folder + " cannot be opened (21): Is a directory"},
      {"DE-DE", "Die Protokolldatei " + folder +
                    wxString::FromUTF8(" kann nicht ge\xC3\xB6" "ffnet werden (21): Is a directory")},
  };
  for (const auto& language : languages) {
    setLanguage(language.language);
    boxes.clear();
    { const FileCustomLog log(folder, dir.file("fallback.log")); }
    deliverQueuedEvents();
    ASSERT_EQ(boxes.size(), 1u) << language.language;
    EXPECT_EQ(boxes[0].message, language.message);
  }
  setLanguage("EN-US");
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
  // The newest lines that fill the bound, after a line that says how much was left out.
  const wxString olderPart = text.Left(text.length() - current.length());
  const wxString notice = wxString::Format("[%zu bytes of older lines not shown]\n", 3 * limit);
  ASSERT_TRUE(olderPart.StartsWith(notice)) << olderPart.Left(100);
  EXPECT_EQ(olderPart.length(), notice.length() + limit);
  EXPECT_TRUE(olderPart.Mid(notice.length()).StartsWith(wxString::Format("%08zu", 3 * limit / 64)));
  EXPECT_TRUE(olderPart.EndsWith(wxString::Format("%08zu", 4 * limit / 64 - 1) + wxString('0', 55) + "\n"));
}

namespace {

// A numbered line of the given length, its line end included (none when told).
std::string logLine(char tag, std::size_t length, bool lineEnd = true) {
  std::string line(1, tag);
  while (line.size() < length - 1) line += static_cast<char>('0' + line.size() % 10);
  line += lineEnd ? '\n' : '0';
  return line;
}

// What the log text shows of one line: the whole line, or its first 64 KiB (no character
// split) and how much more it had.
std::string shownLine(const std::string& line) {
  const std::size_t longest = FileCustomLog::kLongestShownLine;
  if (line.size() <= longest) return line;
  std::string head = line.substr(0, longest);
  while (wxString::FromUTF8(head.data(), head.size()).empty()) head.pop_back();
  const std::size_t lineEnd = line.back() == '\n' ? 1 : 0;
  return head + " [cut: " + std::to_string(line.size() - head.size() - lineEnd) +
         " more bytes of this line not shown]\n";
}

std::string joined(const std::vector<std::string>& lines, std::size_t from = 0) {
  std::string text;
  for (std::size_t i = from; i < lines.size(); ++i) text += lines[i];
  return text;
}

std::string shownLines(const std::vector<std::string>& lines, std::size_t from = 0) {
  std::string text;
  for (std::size_t i = from; i < lines.size(); ++i) text += shownLine(lines[i]);
  return text;
}

std::vector<std::string> numberedLines(std::size_t count, std::size_t length) {
  std::vector<std::string> lines;
  for (std::size_t n = 0; n < count; ++n) {
    char number[24];
    std::snprintf(number, sizeof number, "%06zu ", n);
    lines.push_back(number + logLine('s', length - 7));
  }
  return lines;
}

std::vector<std::string> plus(std::vector<std::string> lines, const std::vector<std::string>& more) {
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}

// Where two texts first differ, for a failure message shorter than the texts.
wxString firstDifference(const wxString& shown, const wxString& expected) {
  std::size_t at = 0;
  while (at < shown.length() && at < expected.length() && shown[at] == expected[at]) ++at;
  return wxString::Format("%zu and %zu characters, first difference at %zu: [%s] for [%s]",
                          shown.length(), expected.length(), at, shown.Mid(at, 80),
                          expected.Mid(at, 80));
}

}  // namespace

// One line longer than a file's part of the log text (a hub's server text of 140,000 bytes)
// is cut and says so; every other line of both files stays, wherever the long one stands.
TEST_F(LogTargets, ALongLineIsCutAndHidesNoOtherLineOfEitherFile) {
  const std::string long1 = logLine('L', 140000);
  const std::string long2 = logLine('M', 300000);
  const std::vector<std::string> few = numberedLines(5, 60);
  const std::vector<std::string> many = numberedLines(300, 60);
  // "x" and then two-byte characters: the cut at 64 KiB falls inside one.
  std::string umlauts = "x";
  for (int i = 0; i < 100000; ++i) umlauts += "\xc3\xbc";
  umlauts += "\n";
  // Exactly as long as a line may be shown.
  const std::string longest = logLine('E', FileCustomLog::kLongestShownLine);
  // More short lines than the older copy's part of the text holds beside a cut line.
  const std::vector<std::string> crowd = numberedLines(3000, 64);
  const std::size_t crowdLeftOut = 3000 - (FileCustomLog::readLimitBytes() - 65536) / 64;

  const struct {
    const char* name;
    std::vector<std::string> older;
    std::vector<std::string> current;
    // How many of the older copy's first lines are left out.
    std::size_t olderLeftOut;
  } table[] = {
      {"long line first", {}, plus({long1}, few), 0},
      {"long line in the middle", {}, plus(plus(few, {long1}), few), 0},
      {"long line last, after 300 records", {}, plus(many, {long1}), 0},
      {"long line last in the older copy", plus(many, {long1}), few, 0},
      {"long lines in both files", plus({long2}, few), plus(plus(few, {long1}), few), 0},
      {"long line without a line end", {}, plus(few, {logLine('U', 140000, false)}), 0},
      {"cut inside a character", {}, plus(few, {umlauts}), 0},
      {"line as long as is shown", {}, plus(few, {longest}), 0},
      {"older copy over its bound", plus(crowd, {long1}), few, crowdLeftOut},
  };
  for (std::size_t i = 0; i < std::size(table); ++i) {
    const auto& row = table[i];
    const wxString path = dir.file(wxString::Format("case%zu/rmxu.log", i));
    FileCustomLog log(path, path);
    if (!row.older.empty()) {
      std::ofstream older((path + ".0").fn_str(), std::ios::binary);
      older << joined(row.older);
    }
    const std::string opening = bytesOf(path);
    {
      std::ofstream current(path.fn_str(), std::ios::binary | std::ios::app);
      current << joined(row.current);
    }
    std::string expected;
    if (row.olderLeftOut > 0) {
      std::size_t leftOut = 0;
      for (std::size_t n = 0; n < row.olderLeftOut; ++n) leftOut += row.older[n].size();
      expected = "[" + std::to_string(leftOut) + " bytes of older lines not shown]\n";
    }
    expected += shownLines(row.older, row.olderLeftOut) + opening + shownLines(row.current);
    const wxString wanted = wxString::FromUTF8(expected.data(), expected.size());
    ASSERT_FALSE(wanted.empty()) << row.name;
    const wxString text = log.getLogText();
    EXPECT_TRUE(text == wanted) << row.name << ": " << firstDifference(text, wanted);
  }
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
