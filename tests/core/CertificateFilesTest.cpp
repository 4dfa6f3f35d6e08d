// Pinned certificates are replaced whole or not at all: run in a private mount namespace,
// where a tiny file system can be filled up to make a write fail half-way. Run as root
// through sudo, the settings directory is its user's, who can put a link, a named pipe or a
// huge file anywhere in it: none of them leads root to read or delete anything elsewhere,
// nor to wait.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>
#include <wx/filename.h>

#include "core/CertificateFiles.h"
#include "testbed/support/TempDir.h"
#include "tests/support/PipeWaitGuard.h"
#include "tests/support/RecordingLog.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ScopedUmask.h"
#include "tests/support/TextsWithoutUtf8Form.h"
#include "tests/support/TinyFileSystem.h"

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

// Encoded as it was, such a text replaced the certificate with an empty file.
TEST(CertificateFiles, ATextOrNameWithoutUtf8FormIsRefusedAndTheOldFileStays) {
  TempDir directory;
  const CertificateFiles files(directory.path());
  ASSERT_TRUE(files.add("A.pem", "-----BEGIN CERTIFICATE-----\nold\n"));
  for (const TextWithoutUtf8Form& c : textsWithoutUtf8Form()) {
    SCOPED_TRACE(c.what);
    {
      RecordingLog log;
      EXPECT_FALSE(files.add("A.pem", c.text));
      EXPECT_TRUE(log.has("Certificate file " + directory.file("A.pem") + " refused"));
    }
    EXPECT_EQ(files.get("A.pem"), "-----BEGIN CERTIFICATE-----\nold\n");
    EXPECT_FALSE(files.add(c.text + ".pem", "text"));
    EXPECT_EQ(namesIn(directory.path()), std::vector<std::string>{"A.pem"});
  }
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

namespace {

// The settings directory of a user who ran the program through sudo, and a directory of
// someone else's files that the user's links point at.
class CertificateFilesUnderSudo : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(wxFileName::Mkdir(settings.file(".Remoxa")));
    TempDir::write(elsewhere.file("A.pem"), "someone else's A");
    TempDir::write(elsewhere.file("B.pem"), "someone else's B");
  }
  wxString base() const { return settings.file(".Remoxa"); }
  bool linkTo(const wxString& target, const wxString& place) {
    return symlink(target.fn_str(), place.fn_str()) == 0;
  }
  bool elsewhereUntouched() const {
    return namesIn(elsewhere.path()).size() == 2 && TempDir::read(elsewhere.file("A.pem")) == "someone else's A";
  }

  const ScopedEnv sudoUser{"SUDO_UID", "0"};
  const ScopedEnv sudoGroup{"SUDO_GID", "0"};
  TempDir settings;
  TempDir elsewhere;
  RecordingLog log;
};

}  // namespace

TEST_F(CertificateFilesUnderSudo, ALinkInPlaceOfTheCertificateFolderIsNeitherListedReadNorEmptied) {
  ASSERT_TRUE(linkTo(elsewhere.path(), base() + "/rmxucerts"));
  const CertificateFiles files(base());
  EXPECT_EQ(files.list("rmxucerts"), "");
  EXPECT_EQ(files.get("rmxucerts/A.pem"), "");
  EXPECT_FALSE(files.remove("rmxucerts/A.pem"));
  EXPECT_FALSE(files.add("rmxucerts/C.pem", "C"));
  EXPECT_TRUE(elsewhereUntouched());
  EXPECT_TRUE(log.has("Certificate folder " + base() + "/rmxucerts refused: "));
}

TEST_F(CertificateFilesUnderSudo, ALinkInPlaceOfTheSettingsDirectoryIsRefused) {
  ASSERT_TRUE(wxFileName::Mkdir(elsewhere.file("rmxucerts")));
  TempDir::write(elsewhere.file("rmxucerts/A.pem"), "someone else's pin");
  ASSERT_TRUE(linkTo(elsewhere.path(), settings.file("linked")));
  const CertificateFiles files(settings.file("linked"));
  EXPECT_EQ(files.list("rmxucerts"), "");
  EXPECT_EQ(files.get("rmxucerts/A.pem"), "");
  EXPECT_FALSE(files.remove("rmxucerts/A.pem"));
  EXPECT_EQ(TempDir::read(elsewhere.file("rmxucerts/A.pem")), "someone else's pin");
}

TEST_F(CertificateFilesUnderSudo, ALinkInPlaceOfACertificateIsRefusedAndStays) {
  ASSERT_TRUE(wxFileName::Mkdir(base() + "/rmxucerts"));
  TempDir::write(base() + "/rmxucerts/HUB.pem", "pin");
  ASSERT_TRUE(linkTo(elsewhere.file("A.pem"), base() + "/rmxucerts/LINK.pem"));
  const CertificateFiles files(base());
  EXPECT_EQ(files.list("rmxucerts"), "HUB.pem\n");
  EXPECT_EQ(files.get("rmxucerts/LINK.pem"), "");
  EXPECT_FALSE(files.remove("rmxucerts/LINK.pem"));
  EXPECT_TRUE(wxFileName::Exists(base() + "/rmxucerts/LINK.pem", wxFILE_EXISTS_SYMLINK | wxFILE_EXISTS_NO_FOLLOW));
  EXPECT_TRUE(elsewhereUntouched());
  EXPECT_TRUE(log.has("Certificate file " + base() + "/rmxucerts/LINK.pem refused: it is a symbolic link"));
  // The regular pin still goes.
  EXPECT_TRUE(files.remove("rmxucerts/HUB.pem"));
  EXPECT_EQ(files.list("rmxucerts"), "");
}

TEST_F(CertificateFilesUnderSudo, ANamedPipeOrAFileLargerThanACertificateIsNotRead) {
  ASSERT_TRUE(wxFileName::Mkdir(base() + "/rmxucerts"));
  const wxString pipe = base() + "/rmxucerts/PIPE.pem";
  ASSERT_TRUE(makePipe(pipe.ToStdString()));
  TempDir::write(base() + "/rmxucerts/EXACT.pem", wxString('x', CertificateFiles::kLargestCertificate));
  TempDir::write(base() + "/rmxucerts/LARGE.pem", wxString('x', CertificateFiles::kLargestCertificate + 1));
  const CertificateFiles files(base());
  wxString fromPipe = "not read";
  EXPECT_TRUE(finishesWithoutWaitingOnPipe(pipe.ToStdString(), [&] { fromPipe = files.get("rmxucerts/PIPE.pem"); }));
  EXPECT_EQ(fromPipe, "");
  EXPECT_EQ(files.get("rmxucerts/EXACT.pem").length(), CertificateFiles::kLargestCertificate);
  EXPECT_EQ(files.get("rmxucerts/LARGE.pem"), "");
  wxLog::FlushActive();
  EXPECT_TRUE(log.has("Certificate file " + pipe + " refused: it is not a regular file"));
  EXPECT_TRUE(log.has("Certificate file " + base() + "/rmxucerts/LARGE.pem refused: it is larger than 16384 bytes"));
  // The pipe is no pin; an oversized file is listed, and reads as empty.
  wxArrayString listed = wxSplit(files.list("rmxucerts"), '\n', '\0');
  listed.Sort();
  EXPECT_EQ(wxJoin(listed, ','), ",EXACT.pem,LARGE.pem");
}
