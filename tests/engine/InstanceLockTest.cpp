// The engine lock on real files in a scratch directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/InstanceLock.h"

namespace {

using Outcome = InstanceLock::Outcome;

class InstanceLockTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/rmxu-lock-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    scratch = pattern;
    path = scratch + "/ipc/socket.lock";
  }
  void TearDown() override { std::system(("rm -rf " + scratch).c_str()); }

  std::string scratch;
  std::string path;
  wxString error;
};

}  // namespace

TEST_F(InstanceLockTest, OneHolderAtATimeAndTheFileStays) {
  {
    InstanceLock first;
    ASSERT_EQ(first.take(path, error), Outcome::Taken) << error;
    InstanceLock second;
    EXPECT_EQ(second.take(path, error), Outcome::HeldElsewhere);
    EXPECT_EQ(second.take(path, error), Outcome::HeldElsewhere);
  }
  EXPECT_EQ(::access(path.c_str(), F_OK), 0);
  InstanceLock after;
  EXPECT_EQ(after.take(path, error), Outcome::Taken) << error;
}

TEST_F(InstanceLockTest, AMissingDirectoryIsMadeOpenToEveryUser) {
  InstanceLock lock;
  ASSERT_EQ(lock.take(path, error), Outcome::Taken) << error;
  struct stat made {};
  ASSERT_EQ(::stat((scratch + "/ipc").c_str(), &made), 0);
  EXPECT_EQ(made.st_mode & 07777, 01777u);
}

TEST_F(InstanceLockTest, LinksInPlaceOfTheDirectoryOrTheFileAreRefused) {
  ASSERT_EQ(::mkdir((scratch + "/elsewhere").c_str(), 0755), 0);
  struct Case {
    const char* linkName;
    const char* target;
    const char* lockPath;
  };
  // Root removes a link in place of the directory (the socket directory's rule), others
  // refuse it; a link in place of the file is refused by everyone.
  std::vector<Case> cases = {
      {"/elsewhere/socket.lock", "/elsewhere/other", "/elsewhere/socket.lock"}};
  if (::geteuid() != 0) cases.push_back({"/ipc", "/elsewhere", "/ipc/socket.lock"});
  for (const Case& link : cases) {
    ASSERT_EQ(::symlink((scratch + link.target).c_str(), (scratch + link.linkName).c_str()), 0);
    InstanceLock lock;
    error.clear();
    EXPECT_EQ(lock.take(scratch + link.lockPath, error), Outcome::Failed) << link.linkName;
    EXPECT_TRUE(error.Contains(scratch + link.lockPath)) << error;
  }
  EXPECT_NE(::access((scratch + "/elsewhere/other").c_str(), F_OK), 0);
}

TEST_F(InstanceLockTest, RootReplacesALinkInPlaceOfTheDirectory) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  ASSERT_EQ(::mkdir((scratch + "/elsewhere").c_str(), 0755), 0);
  ASSERT_EQ(::symlink((scratch + "/elsewhere").c_str(), (scratch + "/ipc").c_str()), 0);
  InstanceLock lock;
  ASSERT_EQ(lock.take(path, error), Outcome::Taken) << error;
  struct stat made {};
  ASSERT_EQ(::lstat((scratch + "/ipc").c_str(), &made), 0);
  EXPECT_TRUE(S_ISDIR(made.st_mode));
  EXPECT_NE(::access((scratch + "/elsewhere/socket.lock").c_str(), F_OK), 0);
}
