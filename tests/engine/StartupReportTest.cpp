// The daemon's report to its starter over a real pipe, with the daemon a forked child.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>

#include "app/StartupReport.h"

namespace {

using Kind = StartupReport::Kind;
using std::chrono::milliseconds;

// Runs `daemon` in a forked child with the report's write end, and awaits the report.
class ForkedDaemon {
 public:
  explicit ForkedDaemon(const std::function<void(StartupReport&)>& daemon) {
    wxString error;
    if (!report.open(error)) throw std::runtime_error(error.ToStdString());
    child = ::fork();
    if (child == 0) {
      report.dropReadEnd();
      daemon(report);
      ::_exit(0);
    }
  }
  ~ForkedDaemon() {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  StartupReport::Received await(milliseconds limit) { return report.await(limit); }

 private:
  StartupReport report;
  pid_t child = -1;
};

struct SentCase {
  Kind kind;
  const char* text;
};

}  // namespace

TEST(StartupReport, TheStarterReceivesWhatTheDaemonSent) {
  const SentCase cases[] = {
      {Kind::Ready, ""},
      {Kind::Ready,
       "Cannot read the settings file /home/a/.Remoxa/rmxu.ini: it is a symbolic link\n"},
      {Kind::AlreadyRunning, ""},
      {Kind::Failed, "vhci-hcd driver not loaded, try: sudo modprobe vhci-hcd"},
      {Kind::Failed, "two\nlines \xc3\xa4"},
      {Kind::Failed, ""},
  };
  for (const SentCase& sent : cases) {
    const wxString text = wxString::FromUTF8(sent.text);
    ForkedDaemon daemon([&](StartupReport& report) { report.send(sent.kind, text); });
    const StartupReport::Received received = daemon.await(milliseconds(20000));
    EXPECT_EQ(received.kind, sent.kind) << sent.text;
    EXPECT_EQ(received.text, text) << sent.text;
  }
}

TEST(StartupReport, ReadyCountsAtOnceWhileThePipeStaysOpen) {
  for (const wxString notice : {"", "a notice for the person"}) {
    SCOPED_TRACE(notice);
    // A program the daemon starts may hold a copy of the write end a while longer.
    ForkedDaemon daemon([&](StartupReport& report) {
      const pid_t daemonId = ::getpid();
      const pid_t holder = ::fork();
      if (holder == 0) {
        // It goes with the daemon, also when the daemon went before the request was made.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != daemonId) ::_exit(0);
        ::sleep(30);
        ::_exit(0);
      }
      report.send(Kind::Ready, notice);
      ::waitpid(holder, nullptr, 0);
    });
    // Waiting for the end of the pipe would outlast the limit.
    const StartupReport::Received received = daemon.await(milliseconds(20000));
    EXPECT_EQ(received.kind, Kind::Ready);
    EXPECT_EQ(received.text, notice);
  }
}

TEST(StartupReport, ADaemonThatEndsSilentlyLeavesNoReport) {
  ForkedDaemon daemon([](StartupReport&) {});
  EXPECT_EQ(daemon.await(milliseconds(20000)).kind, Kind::NoReport);
}

TEST(StartupReport, ADaemonThatNeverReportsTimesOut) {
  ForkedDaemon daemon([](StartupReport&) { ::sleep(30); });
  EXPECT_EQ(daemon.await(milliseconds(200)).kind, Kind::TimedOut);
}

TEST(StartupReport, ALongFailureTextIsCutAndStillArrives) {
  const wxString text(std::string(3 * StartupReport::kLongestText, 'x'));
  ForkedDaemon daemon([&](StartupReport& report) { report.send(Kind::Failed, text); });
  const StartupReport::Received received = daemon.await(milliseconds(20000));
  EXPECT_EQ(received.kind, Kind::Failed);
  EXPECT_EQ(received.text, text.Left(StartupReport::kLongestText));
}

TEST(StartupReport, OnlyTheFirstSendCounts) {
  ForkedDaemon daemon([](StartupReport& report) {
    report.send(Kind::Failed, "first");
    report.send(Kind::Ready);
  });
  const StartupReport::Received received = daemon.await(milliseconds(20000));
  EXPECT_EQ(received.kind, Kind::Failed);
  EXPECT_EQ(received.text, "first");
}
