// A settings file written by the program under sudo stays its user's: every flush puts a
// new file in place, and each new file is handed over again; and a link that the home's owner
// plants where the program writes never leads root to change another file. Run here as root,
// with the root user standing in for the sudo caller and a stranger's group showing who made
// it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <tuple>

#include "core/ConfigStore.h"
#include "tests/support/DirectoryInRootsHome.h"
#include "tests/support/ScopedEnv.h"

namespace fs = std::filesystem;

namespace {

constexpr gid_t kStranger = 4242;

gid_t groupOf(const fs::path& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 ? status.st_gid : ~gid_t{};
}

// Files made meanwhile belong to the stranger's group.
class ScopedEffectiveGroup {
 public:
  explicit ScopedEffectiveGroup(gid_t group) : previous(getegid()) {
    changed = setegid(group) == 0;
  }
  ~ScopedEffectiveGroup() {
    if (changed) std::ignore = setegid(previous);
  }
  ScopedEffectiveGroup(const ScopedEffectiveGroup&) = delete;
  ScopedEffectiveGroup& operator=(const ScopedEffectiveGroup&) = delete;

  bool changed = false;

 private:
  gid_t previous;
};

}  // namespace

// A directory in the home of user 0, who stands in for the sudo caller.
class ConfigStoreOwnership : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "changing ownership needs root";
    ASSERT_FALSE(inHome.path().empty());
    directory = inHome.path();
  }

  DirectoryInRootsHome inHome;
  fs::path directory;
};

TEST_F(ConfigStoreOwnership, EveryFlushHandsTheNewFileToTheSudoCaller) {
  const fs::path file = directory / "rmxu.ini";
  {
    ConfigStore store(wxString::FromUTF8(file.c_str()));
    const ScopedEnv uid("SUDO_UID", "0");
    const ScopedEnv gid("SUDO_GID", "0");
    for (const char* value : {"first", "second"}) {
      const ScopedEffectiveGroup made(kStranger);
      ASSERT_TRUE(made.changed);
      EXPECT_TRUE(store.writeString("/General/Language", value));
      EXPECT_EQ(groupOf(file), 0u) << value;
    }
  }
  {
    // Without sudo the file stays as it was made.
    ConfigStore store(wxString::FromUTF8(file.c_str()));
    const ScopedEnv uid("SUDO_UID", nullptr);
    const ScopedEffectiveGroup made(kStranger);
    ASSERT_TRUE(made.changed);
    EXPECT_TRUE(store.writeString("/General/Language", "third"));
    EXPECT_EQ(groupOf(file), kStranger);
  }
}

// The home's owner swaps every temporary file the store makes for a link to a file of
// another user: whatever the store does to its new file (mode, owner, content) must never
// reach that file.
TEST_F(ConfigStoreOwnership, ALinkPlantedForTheNewFileNeverRedirectsAWrite) {
  const fs::path file = directory / "rmxu.ini";
  const fs::path victim = directory / "victim";
  std::ofstream(victim) << "untouched";
  ASSERT_EQ(chown(victim.c_str(), kStranger, kStranger), 0);
  ASSERT_EQ(chmod(victim.c_str(), 04755), 0);
  const ScopedEnv uid("SUDO_UID", "0");
  const ScopedEnv gid("SUDO_GID", "0");
  std::atomic<bool> writing{true};
  std::atomic<int> planted{0};
  std::thread rival([&] {
    while (writing) {
      for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
        const std::string name = entry.path().filename();
        if (name.rfind(".rmxu.ini.", 0) != 0 || entry.is_symlink()) continue;
        if (unlink(entry.path().c_str()) == 0 &&
            symlink(victim.c_str(), entry.path().c_str()) == 0) {
          ++planted;
        }
      }
    }
  });
  {
    ConfigStore store(wxString::FromUTF8(file.c_str()));
    for (int i = 0; i < 300; ++i) store.writeString("/General/Counter", wxString::Format("%d", i));
  }
  writing = false;
  rival.join();
  EXPECT_GT(planted.load(), 0) << "the rival never got in: the case proved nothing";
  struct stat status {};
  ASSERT_EQ(lstat(victim.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 04755u);
  EXPECT_EQ(status.st_uid, kStranger);
  std::ifstream in(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "untouched");
}

// A link in the settings directory's place is never followed: the write fails, and nothing
// appears where the link points.
TEST_F(ConfigStoreOwnership, ALinkInPlaceOfTheSettingsDirectoryIsRefused) {
  const fs::path elsewhere = directory / "elsewhere";
  fs::create_directory(elsewhere);
  fs::create_directory_symlink(elsewhere, directory / ".Remoxa");
  ConfigStore store(wxString::FromUTF8((directory / ".Remoxa" / "rmxu.ini").c_str()));
  EXPECT_FALSE(store.writeString("/General/Language", "EN-US"));
  EXPECT_TRUE(fs::is_empty(elsewhere));
}
