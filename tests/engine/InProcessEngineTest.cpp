// The engine a program runs in its own process, with the real engine lock in a /tmp of the
// test's own (in_private_tmp.sh).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/InProcessEngine.h"
#include "app/InstanceLock.h"
#include "core/PlatformState.h"
#include "ipc/IpcClient.h"
#include "testbed/support/TempDir.h"
#include "tests/support/EventLoop.h"
#include "tests/support/ScopedEnv.h"

namespace {

using Outcome = InstanceLock::Outcome;

// Whether another taker gets the engine lock now; it lets go at once.
Outcome rivalTakes() {
  InstanceLock rival;
  wxString error;
  return rival.take(ipcLockPath(), error);
}

}  // namespace

// Whatever ends a start, the lock is free once start returns: the program says why only
// afterwards (the desktop program in a box a person may leave open for hours, the daemon in
// its report, after which its starter ends at once), and a start made meanwhile must run its
// engine rather than find this one's lock.
TEST(InProcessEngine, AStartThatFailsLetsGoOfTheEngineLockBeforeItReturns) {
  if (!std::getenv("RMXU_PRIVATE_TMP"))
    GTEST_SKIP() << "run through tests/support/in_private_tmp.sh";
  TempDir directory;
  const std::string unreadableHome = directory.path().utf8_string() + "/J\xFCrgen";
  ASSERT_EQ(::mkdir(unreadableHome.c_str(), 0700), 0);
  const struct {
    const char* what;
    bool unreadableHome;
    bool logGiven;
    bool driverThere;
    bool service;
    bool refusalKept;
  } cases[] = {
      {"a home whose name cannot be read", true, false, true, false, true},
      {"the same, the log given", true, true, true, false, true},
      {"no controller", false, false, false, false, true},
      {"a service without its command socket", false, false, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ScopedEnv home(
        "HOME", c.unreadableHome ? unreadableHome.c_str() : directory.path().utf8_str().data());
    InProcessEngine engine;
    wxString error;
    ASSERT_EQ(engine.lock(error), Outcome::Taken) << error;
    ASSERT_EQ(rivalTakes(), Outcome::HeldElsewhere);

    CommandLine line;
    line.logTarget = c.logGiven ? "MemoryLog" : "";
    line.redirectPath = directory.file("out.txt");
    LocalApplication::Parts parts;
    parts.checkDriver = [&c] { return c.driverThere; };
    // The service's command server is one that never starts.
    parts.commandServer = [](LocalApplication&) { return std::unique_ptr<CommandServer>(); };
    std::vector<wxString> kept;
    parts.keepStartRefusal = [&kept](const wxString& reason) { kept.push_back(reason); };
    EXPECT_FALSE(engine.start(std::move(parts), line, c.service));
    EXPECT_EQ(rivalTakes(), Outcome::Taken);
    EXPECT_EQ(kept.size(), c.refusalKept ? 1u : 0u);
    EXPECT_EQ(platformState.exitStatus, 1);
    platformState.exitStatus = 0;
    deliverQueuedEvents();
  }
}
