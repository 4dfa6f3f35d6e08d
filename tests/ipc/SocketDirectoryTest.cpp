// The shared socket directory's checks on real directories in a scratch folder, as root
// and, in a child process, as an ordinary user.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "ipc/SocketDirectory.h"

namespace {

constexpr uid_t kEngineUser = 65534;  // "nobody": the ordinary user's engine
constexpr uid_t kStranger = 12345;    // a user who is neither root nor the engine

// One row of a table. The type bits belong to `mode`, so a row also says whether a link or file
// was replaced by a directory.
struct Case {
  const char* name;
  std::function<void(const std::string& path, const std::string& scratch)> arrange;
  bool accepted;
  uid_t owner;  // the directory's owner afterwards
  mode_t mode;  // its mode afterwards
};

class SocketDirectory : public testing::Test {
 protected:
  // A skip here still runs TearDown, which finds `scratch` empty and removes nothing.
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to set up other users' directories";
    char pattern[] = "/tmp/rmxu-directory-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    scratch = pattern;
    // mkdtemp makes the directory 0700, which would shut out the child once it has given up root.
    chmod(scratch.c_str(), 0777);  // the ordinary user's engine makes its directory here
  }
  void TearDown() override {
    if (!scratch.empty()) std::system(("rm -rf " + scratch).c_str());
  }

  // Opens the directory at `path` as `user` (root in this process, anyone else in a child
  // process); true when it was accepted.
  bool openAs(uid_t user, const std::string& path) {
    if (user == 0) {
      wxString error;
      const int opened = openSocketDirectory(path, error);
      if (opened < 0) return false;
      close(opened);
      return true;
    }
    // Giving up root cannot be undone in a process, so only the child does it; the parent stays
    // root to arrange the next row and to clean up.
    const pid_t child = fork();
    if (child == 0) {
      // The group goes first, because after setresuid the process may no longer change it. Exit
      // status 2 means the switch failed, 1 a refusal, 0 acceptance. _exit keeps the child from
      // running the test program's exit handlers.
      if (setresgid(user, user, user) != 0 || setresuid(user, user, user) != 0) _exit(2);
      wxString error;
      _exit(openSocketDirectory(path, error) >= 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) < 2)
        << "the child could not become user " << user;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  void check(uid_t user, const Case& test) {
    const std::string path = scratch + "/" + test.name;
    test.arrange(path, scratch);
    EXPECT_EQ(openAs(user, path), test.accepted) << test.name;
    struct stat found {};
    // lstat looks at the link itself, so a refused link is seen to be still a link.
    ASSERT_EQ(lstat(path.c_str(), &found), 0) << test.name;
    EXPECT_EQ(found.st_uid, test.owner) << test.name;
    EXPECT_EQ(found.st_mode & (S_IFMT | 07777), test.mode) << test.name;
    EXPECT_NE(access((scratch + "/target/entry").c_str(), F_OK), 0)
        << "a link was followed: " << test.name;
  }

  std::string scratch;
};

void nothing(const std::string&, const std::string&) {}

std::function<void(const std::string&, const std::string&)> directory(uid_t owner, mode_t mode) {
  // The umask trims mkdir's mode but not chmod's, so a mode such as 01777 arrives exactly.
  return [owner, mode](const std::string& path, const std::string&) {
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    ASSERT_EQ(chown(path.c_str(), owner, owner), 0);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  };
}

// Root makes the link and Linux reports 0777 for any link, hence owner 0 and S_IFLNK | 0777 where
// it must survive.
void linkToTarget(const std::string& path, const std::string& scratch) {
  mkdir((scratch + "/target").c_str(), 0777);
  ASSERT_EQ(symlink((scratch + "/target").c_str(), path.c_str()), 0);
}

// touch asks for 0666, so the 0644 expected of a refused file needs a umask of 022.
void plainFile(const std::string& path, const std::string&) {
  std::system(("touch " + path).c_str());
}

constexpr mode_t kShared = S_IFDIR | 01777;

}  // namespace

TEST_F(SocketDirectory, RootMakesReplacesAndTakesOver) {
  const Case cases[] = {
      {"missing", nothing, true, 0, kShared},
      {"link", linkToTarget, true, 0, kShared},
      {"file", plainFile, true, 0, kShared},
      {"stranger", directory(kStranger, 0700), true, 0, kShared},
      {"closed", directory(0, 0755), true, 0, kShared},
  };
  for (const Case& test : cases) check(0, test);
}

// Refused rows keep the owner and mode they were arranged with. The engine's own 0700 directory is
// opened up to 01777, while root's is accepted only with the sticky bit already set.
TEST_F(SocketDirectory, AnOrdinaryUserRefusesWhatItCannotTrustAndRemovesNothing) {
  const Case cases[] = {
      {"missing", nothing, true, kEngineUser, kShared},
      {"own", directory(kEngineUser, 0700), true, kEngineUser, kShared},
      {"root-sticky", directory(0, 01777), true, 0, kShared},
      {"root-not-sticky", directory(0, 0777), false, 0, S_IFDIR | 0777},
      {"stranger", directory(kStranger, 01777), false, kStranger, kShared},
      {"link", linkToTarget, false, 0, S_IFLNK | 0777},
      {"file", plainFile, false, 0, S_IFREG | 0644},
  };
  for (const Case& test : cases) check(kEngineUser, test);
}
