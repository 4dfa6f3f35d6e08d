// The system-log target, read back from a stand-in for the log daemon's socket.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include "core/Language.h"
#include "core/PosixEventLog.h"

TEST(SyslogTarget, SendsEveryRecordAtAlertPriorityUnchanged) {
  // The test removes /dev/log and binds its own socket there, so it must not run against the
  // machine's real /dev.
  if (!std::getenv("RMXU_PRIVATE_DEV")) GTEST_SKIP() << "needs a private /dev (run through ctest)";
  const int daemon = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "/dev/log");
  // bind() fails on a path that already exists.
  unlink(address.sun_path);
  ASSERT_EQ(bind(daemon, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // If no record arrives, recv() fails after ten seconds instead of blocking the test forever.
  timeval timeout{10, 0};
  setsockopt(daemon, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

  setLanguage("EN-US");
  PosixEventLog log;
  wxLog* previous = wxLog::SetActiveTarget(&log);
  wxLog::SetLogLevel(wxLOG_Max);
  wxLog::SetVerbose(true);
  // The percent signs are in the argument, not the format, so the text must arrive without being
  // formatted a second time.
  wxLogWarning("%s", "disk %s at 100%");
  wxLogVerbose("%s", wxString::FromUTF8("caf\xC3\xA9"));
  wxLog::FlushActive();
  // The log is a local object, so it must stop being the active target before it goes out of
  // scope.
  wxLog::SetActiveTarget(previous);

  for (const char* expected : {"disk %s at 100%", "caf\xC3\xA9"}) {
    char datagram[2048] = {};
    const ssize_t got = recv(daemon, datagram, sizeof datagram - 1, 0);
    ASSERT_GT(got, 0) << "no record reached the log socket";
    const std::string record(datagram, static_cast<size_t>(got));
    // The number is facility times 8 plus priority: 1 * 8 + 1 = 9.
    EXPECT_EQ(record.rfind("<9>", 0), 0u) << record;  // user facility, alert priority
    EXPECT_NE(record.find("Remoxa Manager"), std::string::npos) << record;
    // Only the end is compared because a header precedes the message; this also shows that nothing
    // follows the text.
    EXPECT_EQ(record.substr(record.size() - std::string(expected).size()), expected) << record;
  }
  EXPECT_EQ(log.getLogText(), "This log has been redirected to system logs in /var/log");
  close(daemon);
}
