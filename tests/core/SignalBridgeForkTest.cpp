// The signal bridge across fork: stopped before, started anew in the child.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "core/SignalBridge.h"
#include "tests/support/OpenDescriptors.h"

namespace {

constexpr int kWatched[] = {SIGTERM, SIGINT, SIGQUIT};

bool allDefault() {
  for (int number : kWatched) {
    struct sigaction current {};
    sigaction(number, nullptr, &current);
    if (current.sa_handler != SIG_DFL) return false;
  }
  return true;
}

// How a forked child that raises SIGTERM ends: 0 when it lived through the signal.
int childAfterSigterm(SignalBridge& bridge, bool startWatching) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (startWatching) bridge.startWatching();
    ::raise(SIGTERM);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

}  // namespace

// Watching holds the watcher's pipe and the give-up descriptor.
constexpr std::size_t kWatchingDescriptors = 3;

TEST(SignalBridgeFork, StoppingRestoresTheDefaultsAndClosesItsDescriptors) {
  const std::size_t before = openDescriptorCount();
  SignalBridge bridge;
  EXPECT_EQ(SignalBridge::current(), &bridge);
  EXPECT_FALSE(allDefault());
  EXPECT_EQ(openDescriptorCount(), before + kWatchingDescriptors);
  bridge.stopWatching();
  EXPECT_TRUE(allDefault());
  EXPECT_EQ(openDescriptorCount(), before);
  bridge.stopWatching();
  bridge.startWatching();
  bridge.startWatching();
  EXPECT_FALSE(allDefault());
  EXPECT_EQ(openDescriptorCount(), before + kWatchingDescriptors);
}

TEST(SignalBridgeFork, OnlyAChildThatStartsWatchingLivesThroughSigterm) {
  SignalBridge bridge;
  bridge.stopWatching();
  const int unwatched = childAfterSigterm(bridge, false);
  ASSERT_TRUE(WIFSIGNALED(unwatched));
  EXPECT_EQ(WTERMSIG(unwatched), SIGTERM);
  const int watched = childAfterSigterm(bridge, true);
  ASSERT_TRUE(WIFEXITED(watched));
  EXPECT_EQ(WEXITSTATUS(watched), 0);
  EXPECT_TRUE(allDefault());
}
