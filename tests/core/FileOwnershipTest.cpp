// Ownership and modes of what the program makes for the person who runs it, run here as
// root: the cases of a sudo caller, and rivals who plant links where the program works.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/AtomicFileReplacement.h"
#include "core/FileOwnership.h"
#include "testbed/support/TempDir.h"
#include "tests/support/DirectoryInRootsHome.h"
#include "tests/support/LinkSwapper.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ScopedUmask.h"

namespace fs = std::filesystem;

namespace {

std::pair<uid_t, gid_t> ownerOf(const fs::path& path) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) return {~uid_t{}, ~gid_t{}};
  return {status.st_uid, status.st_gid};
}

mode_t modeOf(const wxString& path) {
  struct stat status {};
  return stat(path.fn_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// A tree inside the home directory of user 0 (the invoking user of these cases) and one
// outside it, all owned by a stranger until chownToInvokingUser hands some of it over.
class ChownTest : public testing::Test {
 protected:
  static constexpr uid_t stranger = 4242;

  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "changing ownership needs root";
    ASSERT_FALSE(insideDir.path().empty());
    inside = insideDir.path();
    home = inside.parent_path();
    outside = outsideDir.path().utf8_string();
    fs::create_directories(inside / "sub");
    std::ofstream(inside / "a b'\";c") << "x";
    std::ofstream(inside / "sub" / "file") << "x";
    std::ofstream(outside / "victim") << "x";
    fs::create_symlink(outside / "victim", inside / "sub" / "link");
    fs::create_directory_symlink(outside, inside / "escape");
    entries = {"in",          "in/a b'\";c", "in/sub", "in/sub/file",
               "in/sub/link", "in/escape",   "out",    "out/victim"};
  }

  fs::path resolve(const std::string& entry) const {
    const bool in = entry.rfind("in", 0) == 0;
    return (in ? inside : outside).string() + entry.substr(in ? 2 : 3);
  }

  void giveAllToStranger() const {
    for (const std::string& entry : entries) {
      ASSERT_EQ(lchown(resolve(entry).c_str(), stranger, stranger), 0) << entry;
    }
  }

  DirectoryInRootsHome insideDir;
  TempDir outsideDir;
  fs::path home, inside, outside;
  std::vector<std::string> entries;
};

}  // namespace

TEST(MakeDirectories, GivesOnlyNewDirectoriesTheModeWhateverTheUmask) {
  TempDir temp;
  ASSERT_EQ(mkdir(temp.file("old").fn_str(), 0711), 0);
  const ScopedUmask strict(077);
  EXPECT_EQ(makeDirectories(temp.file("old/new/newer"), 0755), 0);
  EXPECT_EQ(modeOf(temp.file("old")), 0711u);
  EXPECT_EQ(modeOf(temp.file("old/new")), 0755u);
  EXPECT_EQ(modeOf(temp.file("old/new/newer")), 0755u);
  EXPECT_EQ(makeDirectories(temp.file("old/new/newer"), 0700), 0);
  EXPECT_EQ(modeOf(temp.file("old/new/newer")), 0755u);
}

TEST(MakeDirectories, SaysWhyTheDirectoryIsNotThere) {
  TempDir temp;
  TempDir::write(temp.file("file"), "x");
  ASSERT_EQ(symlink(temp.file("file").fn_str(), temp.file("link-to-file").fn_str()), 0);
  const std::pair<std::string, int> cases[] = {{"file", ENOTDIR},
                                               {"file/below", ENOTDIR},
                                               {"link-to-file", ENOTDIR},
                                               {"new/" + std::string(300, 'x'), ENAMETOOLONG}};
  for (const auto& [name, error] : cases) {
    EXPECT_EQ(makeDirectories(temp.file(wxString::FromUTF8(name.c_str())), 0755), error) << name;
  }
}

// The rival swaps the new directory for a link to the canary between its creation and the
// change of its mode. A path of many "." components makes every lookup of it slow, so that
// the rival gets in between often enough for a fault to show.
TEST(MakeDirectories, NewDirectorySwappedForALinkNeverPassesItsModeOn) {
  constexpr int kSwaps = 300;
  constexpr int kAttemptLimit = 1000000;
  TempDir temp;
  const wxString canary = temp.file("canary");
  TempDir::write(canary, "canary");
  ASSERT_EQ(chmod(canary.fn_str(), 0600), 0);
  wxString slowPath = temp.path();
  for (int component = 0; component < 1000; ++component) slowPath += "/.";
  slowPath += "/made";
  {
    const LinkSwapper rival(temp.file("made").utf8_string(), canary.utf8_string());
    for (int attempt = 0; attempt < kAttemptLimit && rival.linksPlaced() < kSwaps; ++attempt) {
      makeDirectories(slowPath, 0755);
    }
    EXPECT_GE(rival.linksPlaced(), kSwaps);
  }
  EXPECT_EQ(modeOf(canary), 0600u);
  EXPECT_EQ(TempDir::read(canary), "canary");
}

TEST_F(ChownTest, GivesOnlyEntriesInsideTheCallersHomeWithoutFollowingLinks) {
  const std::set<std::string> wholeTree = {"in",          "in/a b'\";c", "in/sub",
                                           "in/sub/file", "in/sub/link", "in/escape"};
  const struct {
    const char* sudoUid;
    const char* sudoGid;
    std::string path;
    std::set<std::string> changed;
  } cases[] = {
      {"0", "0", "in", wholeTree},
      {"0", "0", "in/", wholeTree},
      {"0", "0", "in/sub/../sub", {"in/sub", "in/sub/file", "in/sub/link"}},
      {"0", "0", "in/a b'\";c", {"in/a b'\";c"}},
      {"0", "0", "in/sub/link", {"in/sub/link"}},
      {"0", "0", "in/escape", {"in/escape"}},
      {"0", "0", "in/escape/victim", {}},
      {"0", "0", "out", {}},
      {"0", "0", "in/missing", {}},
      {nullptr, "0", "in", {}},
      {"0", nullptr, "in", {}},
      {"", "0", "in", {}},
      {"root", "0", "in", {}},
      {"0", "+0", "in", {}},
      {"0", "4294967295", "in", {}},
  };
  for (const auto& c : cases) {
    giveAllToStranger();
    {
      const ScopedEnv uid("SUDO_UID", c.sudoUid);
      const ScopedEnv gid("SUDO_GID", c.sudoGid);
      const ScopedEnv sudoUser("SUDO_USER", "root");
      const ScopedEnv user("USER", "root");
      chownToInvokingUser(wxString::FromUTF8(resolve(c.path).c_str()));
    }
    for (const std::string& entry : entries) {
      const uid_t owner = c.changed.count(entry) ? 0 : stranger;
      EXPECT_EQ(ownerOf(resolve(entry)), std::make_pair(owner, gid_t{owner}))
          << "path " << c.path << ", entry " << entry << ", SUDO_UID "
          << (c.sudoUid ? c.sudoUid : "(unset)");
    }
  }
}

TEST_F(ChownTest, OnlyTheDirectoriesMadeGoToTheCaller) {
  giveAllToStranger();
  const ScopedEnv uid("SUDO_UID", "0");
  const ScopedEnv gid("SUDO_GID", "0");
  const fs::path made = inside / "sub" / "new" / "newer";
  // Made under a stranger's group, the new directories show whether they were handed over.
  ASSERT_EQ(setegid(stranger), 0);
  const int error = makeDirectoriesForInvokingUser(wxString::FromUTF8(made.c_str()), 0755);
  ASSERT_EQ(setegid(0), 0);
  EXPECT_EQ(error, 0);
  for (const std::string& entry : entries) {
    EXPECT_EQ(ownerOf(resolve(entry)), std::make_pair(stranger, gid_t{stranger})) << entry;
  }
  EXPECT_EQ(ownerOf(made.parent_path()), std::make_pair(uid_t{0}, gid_t{0}));
  EXPECT_EQ(ownerOf(made), std::make_pair(uid_t{0}, gid_t{0}));
}

// Whether what the program makes goes to the sudo caller is decided by the folder it is made
// in as that folder actually lies, never by the path's text: "in/L/.." reads as a folder of
// the home but is the one that holds the link's target, outside; "out/to-in/sub" reads as
// outside but is a folder of the home. Files are made as the settings, pins and archive are, and
// directories as the settings and pin folders; a stranger's group shows who made them.
TEST_F(ChownTest, WhatIsMadeGoesToTheCallerOnlyWhereItsFolderActuallyLiesInTheHome) {
  fs::create_directory(outside / "sub");
  fs::create_directory_symlink(outside / "sub", inside / "L");
  fs::create_directory_symlink(inside, outside / "to-in");
  const std::string name = "rmxu-made-" + std::to_string(getpid());
  const struct {
    fs::path folder;
    bool handedOver;
  } cases[] = {
      {home, true},
      {inside, true},
      {inside / "sub", true},
      {inside / "sub" / "..", true},
      {inside / "..", true},
      {inside / "L" / "..", false},
      {inside / "escape" / "sub", false},
      {outside, false},
      {outside / "to-in" / "sub", true},
      {outside / "to-in" / "..", true},
  };
  const ScopedEnv uid("SUDO_UID", "0");
  const ScopedEnv gid("SUDO_GID", "0");
  for (const auto& c : cases) {
    const fs::path file = c.folder / (name + ".pem");
    const fs::path directory = c.folder / (name + ".d") / "below";
    ASSERT_EQ(setegid(stranger), 0);
    {
      AtomicFileReplacement made(wxString::FromUTF8(file.c_str()), 0600);
      EXPECT_TRUE(made.write("x", 1) && made.commit()) << made.error();
    }
    EXPECT_EQ(makeDirectoriesForInvokingUser(wxString::FromUTF8(directory.c_str()), 0755), 0);
    ASSERT_EQ(setegid(0), 0);
    const gid_t group = c.handedOver ? 0 : stranger;
    EXPECT_EQ(ownerOf(file).second, group) << file;
    EXPECT_EQ(ownerOf(directory.parent_path()).second, group) << directory;
    EXPECT_EQ(ownerOf(directory).second, group) << directory;
    fs::remove(file);
    fs::remove_all(directory.parent_path());
  }
}
