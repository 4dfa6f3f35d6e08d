// The paths of "-c", "-l" and "-r" name the files the user meant where they typed them,
// although the engine later works from the root directory.
#include <gtest/gtest.h>
#include <wx/filename.h>

#include <string>
#include <vector>

#include "ParsedCommandLine.h"
#include "ScopedWorkingDirectory.h"
#include "testbed/support/TempDir.h"
#include "tests/support/ScopedEnv.h"

// Each row parses its words and reads one field through a member pointer, so one loop covers all
// three options. The names OSEventLog and MemoryLog are kept only in that exact case; "memorylog"
// is taken as a file name. An empty or absent path stays empty instead of becoming the working
// directory.
TEST(CommandLine, RelativePathsBecomeAbsoluteAgainstTheWorkingDirectory) {
  TempDir directory;
  ASSERT_TRUE(wxFileName::Mkdir(directory.file("work")));
  ScopedWorkingDirectory inWork(directory.file("work"));
  ASSERT_TRUE(inWork.changed);
  // As the system reports it, links resolved.
  const wxString work = wxGetCwd();
  // The parent of the resolved directory, which is where "../answer.txt" has to lead.
  const wxString above = work.BeforeLast('/');
  // The home directory is never created: expanding "~" needs only the variable's text, so that row
  // expects the path as set here, without links resolved.
  const ScopedEnv home("HOME", directory.file("home").utf8_str());
  const ScopedEnv variable("RMXU_TEST_PLACE", "/srv/place");
  const struct {
    std::vector<std::string> words;
    wxString CommandLine::*field;
    wxString expected;
  } cases[] = {
      {{"-c", "rmxu.ini"}, &CommandLine::configPath, work + "/rmxu.ini"},
      {{"-c", "./sub/../rmxu.ini"}, &CommandLine::configPath, work + "/rmxu.ini"},
      {{"-c", "/etc/rmxu/rmxu.ini"}, &CommandLine::configPath, "/etc/rmxu/rmxu.ini"},
      {{"-c", "~/settings.ini"}, &CommandLine::configPath, directory.file("home/settings.ini")},
      {{"-c", "$RMXU_TEST_PLACE/rmxu.ini"}, &CommandLine::configPath, "/srv/place/rmxu.ini"},
      {{"-l", "logs/rmxu.log"}, &CommandLine::logTarget, work + "/logs/rmxu.log"},
      {{"-l", "OSEventLog"}, &CommandLine::logTarget, "OSEventLog"},
      {{"-l", "MemoryLog"}, &CommandLine::logTarget, "MemoryLog"},
      {{"-l", "memorylog"}, &CommandLine::logTarget, work + "/memorylog"},
      {{"-r", "../answer.txt"}, &CommandLine::redirectPath, above + "/answer.txt"},
      {{"-r", ""}, &CommandLine::redirectPath, ""},
      {{}, &CommandLine::configPath, ""},
  };
  for (const auto& c : cases) {
    const CommandLine line = parsedCommandLine(c.words);
    EXPECT_EQ(line.*c.field, c.expected) << (c.words.empty() ? "(none)" : c.words.back());
  }
}

// The control command keeps its "./x", because only the three path options are made absolute. The
// verbosity accepts a hexadecimal value, so "0x3" gives 3.
TEST(CommandLine, OtherValuesAreTakenAsTyped) {
  const CommandLine line = parsedCommandLine({"-e", "-t", "STATUS ./x", "-S", "128", "-v", "0x3"});
  EXPECT_TRUE(line.autoFindOff);
  EXPECT_EQ(line.controlCommand, "STATUS ./x");
  EXPECT_EQ(line.logSizeKiB, 128u);
  EXPECT_EQ(line.verbosity, 3u);
  EXPECT_EQ(line.logTarget, "");
  EXPECT_EQ(line.redirectPath, "");
}
