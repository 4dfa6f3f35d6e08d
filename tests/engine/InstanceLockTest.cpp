// The engine lock on real files in a scratch directory: what a taker finds in place, rivals
// that change the path while it locks, and the removal at the orderly end. The cases of
// other users need root, which plays them through files it gives away and children that
// change their user.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/InstanceLock.h"

namespace {

using Outcome = InstanceLock::Outcome;

constexpr uid_t kAlice = 61001;
constexpr uid_t kBob = 61002;

// A taker whose rival acts between its opening of the file and its lock, on every attempt
// while `everyAttempt`, else on the first one only.
class RivalledLock : public InstanceLock {
 public:
  std::function<void()> rival;
  bool everyAttempt = false;
  int attempts = 0;

 protected:
  void beforeLocking() override {
    ++attempts;
    if (!rival) return;
    const std::function<void()> now = rival;
    if (!everyAttempt) rival = nullptr;
    now();
  }
};

struct stat statusOf(const std::string& path) {
  struct stat found {};
  ::lstat(path.c_str(), &found);
  return found;
}

class InstanceLockTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/rmxu-lock-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    scratch = pattern;
    // Other users pass through on their way to the lock directory.
    ASSERT_EQ(::chmod(scratch.c_str(), 0755), 0);
    directory = scratch + "/ipc";
    path = directory + "/socket.lock";
  }
  void TearDown() override {
    for (const int held : holders) ::close(held);
    std::system(("rm -rf " + scratch).c_str());
  }

  // Makes the directory as a taker would find it, and a file at the path with that mode and
  // owner.
  void place(mode_t mode, uid_t owner) {
    ::mkdir(directory.c_str(), 0700);
    ASSERT_EQ(::chmod(directory.c_str(), 01777), 0);
    const int made = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    ASSERT_GE(made, 0);
    ASSERT_EQ(::fchmod(made, mode), 0);
    ASSERT_EQ(::fchown(made, owner, static_cast<gid_t>(-1)), 0);
    ::close(made);
  }
  // Locks what the path names through a descriptor of its own, as another engine would.
  void holdThePath() {
    const int held = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    holders.push_back(held);
  }

  // Runs `take` in a child that has become `user`: its exit status 0 when the outcome and
  // the error are the ones expected.
  int takeAs(uid_t user, Outcome expected, const std::string& errorPart) {
    const pid_t child = ::fork();
    if (child == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0) _exit(3);
      InstanceLock lock;
      wxString refusal;
      const Outcome outcome = lock.take(path, refusal);
      _exit(outcome == expected && refusal.Contains(errorPart) ? 0 : 1);
    }
    int status = -1;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string scratch;
  std::string directory;
  std::string path;
  std::vector<int> holders;
  wxString error;
};

}  // namespace

TEST_F(InstanceLockTest, WhatATakerFindsInPlace) {
  const uid_t self = ::geteuid();
  const bool root = self == 0;
  struct After {
    uid_t owner;
    mode_t mode;
    bool sameFile;  // the file found is the one held, not a new one
  };
  struct Case {
    const char* found;
    bool needsRoot;
    std::function<void()> arrange;
    Outcome outcome;
    std::optional<uid_t> holder;  // HeldElsewhere
    std::string errorPart;        // Failed
    std::optional<After> after;   // Taken
  };
  const std::vector<Case> cases = {
      {"nothing", false, [] {}, Outcome::Taken, {}, "", After{self, 0600, false}},
      {"our own file, left by an engine that crashed", false, [&] { place(0600, self); },
       Outcome::Taken, {}, "", After{self, 0600, true}},
      {"our own file held through another descriptor", false,
       [&] {
         place(0600, self);
         holdThePath();
       },
       Outcome::HeldElsewhere, self, "", {}},
      // Others may have opened it while its mode let them: a new file replaces it.
      {"our own file open to others", false, [&] { place(0644, self); }, Outcome::Taken, {}, "",
       After{self, 0600, false}},
      {"our own file open to others, held", false,
       [&] {
         place(0644, self);
         holdThePath();
       },
       Outcome::HeldElsewhere, std::nullopt, "", {}},
      {"a symbolic link", false,
       [&] {
         ::mkdir(directory.c_str(), 0700);
         ASSERT_EQ(::symlink((scratch + "/target").c_str(), path.c_str()), 0);
       },
       Outcome::Failed, {}, "Cannot open " + path + ": ", {}},
      {"a named pipe", false,
       [&] {
         ::mkdir(directory.c_str(), 0700);
         ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
       },
       Outcome::Failed, {}, "Refusing " + path + ": it is not a regular file", {}},
      {"another user's file that nobody holds", true, [&] { place(0600, kAlice); },
       Outcome::Taken, {}, "", After{0, 0600, false}},
      {"another user's file open to others", true, [&] { place(0666, kAlice); }, Outcome::Taken,
       {}, "", After{0, 0600, false}},
      {"another user's file, held", true,
       [&] {
         place(0600, kAlice);
         holdThePath();
       },
       Outcome::HeldElsewhere, kAlice, "", {}},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.found);
    if (each.needsRoot && !root) continue;
    std::system(("rm -rf " + directory).c_str());
    each.arrange();
    // Open from before, as someone who could open the file might have kept it; it also keeps
    // the file's inode number from going to a new file.
    const int earlier = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat found {};
    if (earlier >= 0) ::fstat(earlier, &found);
    InstanceLock lock;
    error.clear();
    EXPECT_EQ(lock.take(path, error), each.outcome) << error;
    if (each.outcome == Outcome::HeldElsewhere) {
      EXPECT_EQ(lock.holder(), each.holder);
    }
    if (each.outcome == Outcome::Failed) {
      EXPECT_TRUE(error.Contains(each.errorPart)) << error;
    }
    if (each.after) {
      const struct stat now = statusOf(path);
      EXPECT_TRUE(S_ISREG(now.st_mode));
      EXPECT_EQ(now.st_uid, each.after->owner);
      EXPECT_EQ(now.st_mode & 07777, each.after->mode);
      EXPECT_EQ(earlier >= 0 && now.st_ino == found.st_ino, each.after->sameFile);
      // A second taker finds it held by the first.
      InstanceLock second;
      EXPECT_EQ(second.take(path, error), Outcome::HeldElsewhere) << error;
    }
    if (earlier >= 0) ::close(earlier);
    for (const int held : holders) ::close(held);
    holders.clear();
  }
  EXPECT_NE(::access((scratch + "/target").c_str(), F_OK), 0) << "the link was followed";
}

// A name planted in place of the lock file for a file elsewhere: the lock is taken on a
// new file, and the file elsewhere keeps its owner, mode and name.
TEST_F(InstanceLockTest, AFileWithASecondNameIsLeftAsItIs) {
  const uid_t owner = ::geteuid() == 0 ? kAlice : ::geteuid();
  place(0600, owner);
  const std::string elsewhere = scratch + "/elsewhere";
  ASSERT_EQ(::link(path.c_str(), elsewhere.c_str()), 0);
  InstanceLock lock;
  ASSERT_EQ(lock.take(path, error), Outcome::Taken) << error;
  const struct stat kept = statusOf(elsewhere);
  EXPECT_EQ(kept.st_uid, owner);
  EXPECT_EQ(kept.st_mode & 07777, 0600u);
  EXPECT_EQ(kept.st_nlink, 1u);
  EXPECT_NE(statusOf(path).st_ino, kept.st_ino);
}

TEST_F(InstanceLockTest, AnOrdinaryUserRefusesAnotherUsersFileAndNamesItsOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to play two users";
  for (const uid_t owner : {kBob, uid_t{0}}) {
    SCOPED_TRACE(owner);
    std::system(("rm -rf " + directory).c_str());
    place(0600, owner);
    const std::string named = owner == 0 ? "it belongs to user root (0)" : "it belongs to user 61002";
    EXPECT_EQ(takeAs(kAlice, Outcome::Failed, "Refusing " + path + ": " + named), 0);
    EXPECT_EQ(statusOf(path).st_uid, owner) << "the refused file changed hands";
  }
  // Open to every user, another user's file is still not this user's to lock.
  std::system(("rm -rf " + directory).c_str());
  place(0666, kBob);
  EXPECT_EQ(takeAs(kAlice, Outcome::Failed, "it belongs to user 61002"), 0);
}

TEST_F(InstanceLockTest, TheOrderlyEndRemovesTheFileSoAnotherUserCanTakeThePlace) {
  {
    InstanceLock first;
    ASSERT_EQ(first.take(path, error), Outcome::Taken) << error;
    EXPECT_EQ(::access(path.c_str(), F_OK), 0);
    first.release();
    EXPECT_NE(::access(path.c_str(), F_OK), 0);
    // Going, a released lock removes nothing more.
    InstanceLock after;
    ASSERT_EQ(after.take(path, error), Outcome::Taken) << error;
  }
  EXPECT_NE(::access(path.c_str(), F_OK), 0) << "the lock's end left the file";
  if (::geteuid() == 0) {
    EXPECT_EQ(takeAs(kAlice, Outcome::Taken, ""), 0);
  }
}

TEST_F(InstanceLockTest, AFileOthersPutInPlaceIsNotRemovedAtTheEnd) {
  InstanceLock lock;
  ASSERT_EQ(lock.take(path, error), Outcome::Taken) << error;
  const std::string other = directory + "/other";
  ::close(::open(other.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
  lock.release();
  EXPECT_EQ(::access(path.c_str(), F_OK), 0);
}

// Between a taker's open and its lock, the engine that held the file ends (removing it),
// and perhaps a rival takes the new one: a lock on the file no longer in place would let
// two engines run.
TEST_F(InstanceLockTest, APathReplacedBetweenOpenAndLockIsTriedAgain) {
  for (const bool rivalTakesThePlace : {false, true}) {
    SCOPED_TRACE(rivalTakesThePlace ? "a rival took the new file" : "the path was left empty");
    InstanceLock ending;
    ASSERT_EQ(ending.take(path, error), Outcome::Taken) << error;
    InstanceLock rival;
    RivalledLock taker;
    taker.rival = [&] {
      ending.release();
      if (rivalTakesThePlace) {
        EXPECT_EQ(rival.take(path, error), Outcome::Taken) << error;
      }
    };
    const Outcome outcome = taker.take(path, error);
    EXPECT_EQ(taker.attempts, 2);
    if (rivalTakesThePlace) {
      EXPECT_EQ(outcome, Outcome::HeldElsewhere) << error;
      EXPECT_EQ(taker.holder(), ::geteuid());
    } else {
      ASSERT_EQ(outcome, Outcome::Taken) << error;
      InstanceLock third;
      EXPECT_EQ(third.take(path, error), Outcome::HeldElsewhere) << "two takers hold the place";
    }
  }
}

TEST_F(InstanceLockTest, APathThatKeepsChangingFailsAfterBoundedAttempts) {
  RivalledLock taker;
  taker.everyAttempt = true;
  taker.rival = [this] {
    ::unlink(path.c_str());
    ::close(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  };
  EXPECT_EQ(taker.take(path, error), Outcome::Failed);
  EXPECT_TRUE(error.StartsWith("Cannot lock " + path + ": it was replaced")) << error;
  EXPECT_EQ(taker.attempts, 8);
}

TEST_F(InstanceLockTest, AMissingDirectoryIsMadeOpenToEveryUser) {
  InstanceLock lock;
  ASSERT_EQ(lock.take(path, error), Outcome::Taken) << error;
  struct stat made {};
  ASSERT_EQ(::stat(directory.c_str(), &made), 0);
  EXPECT_EQ(made.st_mode & 07777, 01777u);
}

TEST_F(InstanceLockTest, ALinkInPlaceOfTheDirectoryIsRefusedByAnOrdinaryUser) {
  ASSERT_EQ(::mkdir((scratch + "/elsewhere").c_str(), 0777), 0);
  ASSERT_EQ(::chmod((scratch + "/elsewhere").c_str(), 0777), 0);
  ASSERT_EQ(::symlink((scratch + "/elsewhere").c_str(), directory.c_str()), 0);
  if (::geteuid() == 0) {
    EXPECT_EQ(takeAs(kAlice, Outcome::Failed, "Cannot use the directory of " + path), 0);
  } else {
    InstanceLock lock;
    EXPECT_EQ(lock.take(path, error), Outcome::Failed);
    EXPECT_TRUE(error.Contains(path)) << error;
  }
  EXPECT_NE(::access((scratch + "/elsewhere/socket.lock").c_str(), F_OK), 0);
}

TEST_F(InstanceLockTest, RootReplacesALinkInPlaceOfTheDirectory) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  ASSERT_EQ(::mkdir((scratch + "/elsewhere").c_str(), 0755), 0);
  ASSERT_EQ(::symlink((scratch + "/elsewhere").c_str(), directory.c_str()), 0);
  InstanceLock lock;
  ASSERT_EQ(lock.take(path, error), Outcome::Taken) << error;
  struct stat made {};
  ASSERT_EQ(::lstat(directory.c_str(), &made), 0);
  EXPECT_TRUE(S_ISDIR(made.st_mode));
  EXPECT_NE(::access((scratch + "/elsewhere/socket.lock").c_str(), F_OK), 0);
}
