// Pinned certificates are replaced whole or not at all: run in a private mount namespace,
// where a tiny file system can be filled up to make a write fail half-way.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <wx/filename.h>

#include "core/CertificateFiles.h"
#include "testbed/support/TempDir.h"
#include "tests/support/ScopedUmask.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> namesIn(const wxString& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory.utf8_string())) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

mode_t modeOf(const wxString& path) {
  struct stat status {};
  return stat(path.fn_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// A file system of a few pages mounted on a fresh directory, gone with the object.
class TinyFileSystem {
 public:
  TinyFileSystem() {
    mounted = mount("tmpfs", directory.path().fn_str(), "tmpfs", 0, "size=16k,mode=0755") == 0;
  }
  ~TinyFileSystem() {
    if (mounted) umount2(directory.path().fn_str(), MNT_DETACH);
  }
  TinyFileSystem(const TinyFileSystem&) = delete;
  TinyFileSystem& operator=(const TinyFileSystem&) = delete;

  TempDir directory;
  bool mounted = false;
};

}  // namespace

TEST(CertificateFiles, ReplacingLeavesOnlyTheNewTextReadableByAll) {
  TempDir directory;
  const CertificateFiles files(directory.path());
  const ScopedUmask strict(077);
  ASSERT_TRUE(files.add("A.pem", "old"));
  ASSERT_TRUE(files.add("A.pem", "new text"));
  EXPECT_EQ(files.get("A.pem"), "new text");
  EXPECT_EQ(modeOf(directory.file("A.pem")), 0644u);
  EXPECT_EQ(namesIn(directory.path()), std::vector<std::string>{"A.pem"});
}

TEST(CertificateFiles, AFailedWriteKeepsTheOldCertificateAndLeavesNoTemporaryFile) {
  if (!std::getenv("RMXU_PRIVATE_TMP")) GTEST_SKIP() << "needs a private mount namespace";
  TinyFileSystem full;
  ASSERT_TRUE(full.mounted) << "cannot mount a tmpfs";
  const CertificateFiles files(full.directory.path());
  ASSERT_TRUE(files.add("A.pem", "-----BEGIN CERTIFICATE-----\nold\n"));
  const wxString large('x', 256 * 1024);
  EXPECT_FALSE(files.add("A.pem", large));
  EXPECT_EQ(files.get("A.pem"), "-----BEGIN CERTIFICATE-----\nold\n");
  EXPECT_EQ(namesIn(full.directory.path()), std::vector<std::string>{"A.pem"});
  // The space of the failed attempt is free again: a small certificate still fits.
  EXPECT_TRUE(files.add("B.pem", "B"));
}

TEST(CertificateFiles, TheListHoldsEveryPemFileAHiddenOneIncluded) {
  TempDir directory;
  const CertificateFiles files(directory.path());
  ASSERT_TRUE(wxFileName::Mkdir(directory.file("rmxucerts")));
  // A hub that sends no serial is pinned as ".pem"; a temporary file of a replacement is not a pin.
  for (const char* name : {"rmxucerts/.pem", "rmxucerts/HUB.pem", "rmxucerts/HUB.crt", "rmxucerts/.HUB.pem.x.tmp"}) {
    TempDir::write(directory.file(name), "text");
  }
  wxArrayString listed = wxSplit(files.list("rmxucerts"), '\n', '\0');
  listed.Sort();
  EXPECT_EQ(wxJoin(listed, ','), ",.pem,HUB.pem");
}
