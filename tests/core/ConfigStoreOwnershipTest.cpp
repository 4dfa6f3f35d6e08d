// A settings file written by the program under sudo stays its user's: every flush puts a
// new file in place, and each new file is handed over again. Run here as root, with the
// root user standing in for the sudo caller and a stranger's group showing who made it.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <tuple>

#include "core/ConfigStore.h"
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

TEST(ConfigStoreOwnership, EveryFlushHandsTheNewFileToTheSudoCaller) {
  if (geteuid() != 0) GTEST_SKIP() << "changing ownership needs root";
  const passwd* root = getpwuid(0);
  ASSERT_NE(root, nullptr);
  std::string pattern = (fs::canonical(root->pw_dir) / "rmxu-config-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path directory = pattern;
  const std::unique_ptr<const fs::path, void (*)(const fs::path*)> removal(
      &directory, [](const fs::path* made) {
        std::error_code ignored;
        fs::remove_all(*made, ignored);
      });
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
