// The support archive as the engine writes it, with command texts of the test's own: which
// entries the skip bits leave, the fallback from ifconfig to ip addr, what is kept secret,
// the headless version text, commands that overrun their limits, an unwritable target and
// a huge system log. Each test lays a tmpfs over /var/log in the test's own mount
// namespace, so the system log is the test's, and reads the archive back with unzip.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/log.h>
#include <wx/tokenzr.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/FileCustomLog.h"
#include "core/TextHelpers.h"
#include "core/Utf8Text.h"
#include "engine/LocalApplication.h"
#include "testbed/support/TempDir.h"
#include "tests/support/PipeWaitGuard.h"
#include "tests/support/RecordingLog.h"
#include "tests/support/ScopedEnv.h"

namespace {

using Rule = SupportArchive::StatusRule;

const char* const kDescription = "Os: Test\r\nUser: tester\r\n";

// A command's standard output, for reading the archive back.
std::string outputOf(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char chunk[65536];
  for (std::size_t count; (count = fread(chunk, 1, sizeof chunk, pipe)) > 0;) {
    output.append(chunk, count);
  }
  pclose(pipe);
  return output;
}

std::string quoted(const wxString& path) { return "'" + std::string(path.utf8_str()) + "'"; }

std::vector<std::string> entriesOf(const wxString& archive) {
  std::vector<std::string> names;
  const std::string listing = outputOf("unzip -Z1 " + quoted(archive) + " 2>/dev/null");
  wxStringTokenizer lines(wxString::FromUTF8(listing), "\n");
  while (lines.HasMoreTokens()) names.emplace_back(lines.GetNextToken().utf8_str());
  return names;
}

std::string entryText(const wxString& archive, const std::string& entry) {
  return outputOf("unzip -p " + quoted(archive) + " '" + entry + "' 2>/dev/null");
}

std::vector<std::string> directoryNames(const wxString& path) {
  std::vector<std::string> names;
  DIR* directory = opendir(path.fn_str());
  if (directory == nullptr) return names;
  while (const dirent* item = readdir(directory)) {
    const std::string name = item->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(directory);
  return names;
}

// The standard table's shape with harmless commands; rows are replaced per test.
SupportArchive::CommandTable testCommands() {
  return {
      {"journalctl.txt", 0, "echo journal", Rule::AfterShortSystemLog, "", false},
      {"ifconfig.txt", 0x10, "echo ifconfig", Rule::OnSuccess,
       "Unable to run ifconfig, trying ip addr. %d", false},
      {"ipaddr.txt", 0x10, "echo ipaddr", Rule::InsteadOfPrevious, "", false},
      {"lsusb.txt", 0x20, "echo lsusb", Rule::OnSuccess, "Unable to run lsusb! %d", false},
      {"env.txt", 0x40, "/usr/bin/env -0", Rule::OnSuccess, "Unable to run env! %d", true},
      {"uptime.txt", 0x40, "echo uptime", Rule::OnSuccess, "Unable to run uptime! %d", false},
      {"ls.txt", 0x80, "echo ls; exit 2", Rule::Always, "Unable to run ls! %d", false},
      {"status.txt", 0x100, "echo status", Rule::Always, "Unable to run status! %d", false},
  };
}

const std::vector<std::string> kFixedEntries = {
    "rmxumanager_log.txt", "syslog",        "journalctl.txt", "rmxu.ini",
    "versions.txt",        "list_full.txt", "full_state.txt", "memory_info.txt"};

std::vector<std::string> fixedEntriesAnd(const std::vector<std::string>& commandEntries) {
  std::vector<std::string> all = kFixedEntries;
  all.insert(all.end(), commandEntries.begin(), commandEntries.end());
  return all;
}

// The process's peak resident memory in KiB (VmHWM).
long peakResidentKib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

class SupportArchiveTest : public testing::Test {
 protected:
  void SetUp() override {
    if (getenv("RMXU_PRIVATE_SYSFS") == nullptr) {
      GTEST_SKIP() << "needs the private mount namespace of in_private_sysfs.sh";
    }
    ASSERT_EQ(mount("tmpfs", "/var/log", "tmpfs", 0, "mode=0755"), 0) << std::strerror(errno);
    systemLogMounted = true;
    TempDir::write(settings.file("rmxu.ini"),
                   "[General]\nLanguage=EN-US\nPresavedPasswords=sealed-passwords\n"
                   "SupportFileSkip=14\n");
  }
  void TearDown() override {
    if (systemLogMounted) umount2("/var/log", MNT_DETACH);
  }

  // The archive made by an engine with these commands and limits under this skip mask.
  wxString create(
      std::uint32_t skip = 14,
      LocalApplication::Parts::Variant variant = LocalApplication::Parts::Variant::Headless,
      bool service = false) {
    if (skip != 14) {
      TempDir::write(settings.file("rmxu.ini"),
                     wxString::Format("[General]\nSupportFileSkip=%u\n", skip));
    }
    LocalApplication::Parts parts;
    parts.supportCommands = commands;
    parts.supportLimits = limits;
    parts.variant = variant;
    LocalApplication engine(parts);
    engine.runningAsService = service;
    CommandLine line;
    line.configPath = settings.file("rmxu.ini");
    engine.useCommandLine(line);
    engine.initializeAndLoadConfig();
    savedPasswordsRead = engine.configReadStringValue("/General/PresavedPasswords", "<absent>");
    if (afterSettingsLoaded) afterSettingsLoaded();
    log.records.clear();
    return engine.CreateSupportZip(kDescription);
  }
  wxString archive() const { return documents.file("rmxumanager_support.bin"); }

  // Runs between the engine's start and the archive, as the user of a sudo run could act.
  std::function<void()> afterSettingsLoaded;
  // "/General/PresavedPasswords" as the engine that made the archive read it.
  wxString savedPasswordsRead;
  SupportArchive::CommandTable commands = testCommands();
  SupportArchive::Limits limits{std::chrono::seconds(10), std::chrono::seconds(30), 1u << 20};
  TempDir settings;
  TempDir documents;
  const ScopedEnv home{"HOME", documents.path().utf8_str()};
  RecordingLog log;
  bool systemLogMounted = false;
};

TEST_F(SupportArchiveTest, SkipBitsLeaveOutTheirCommands) {
  const struct {
    std::uint32_t skip;
    std::vector<std::string> commandEntries;
  } cases[] = {
      {14, {"ifconfig.txt", "lsusb.txt", "env.txt", "uptime.txt", "ls.txt", "status.txt"}},
      {0x1F0, {}},
      {0x10, {"lsusb.txt", "env.txt", "uptime.txt", "ls.txt", "status.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.skip);
    EXPECT_EQ(create(c.skip), documents.path());
    EXPECT_EQ(entriesOf(archive()), fixedEntriesAnd(c.commandEntries));
    EXPECT_EQ(log.has(wxString::Format("SupportSkip: %08x", c.skip)), c.skip != 14);
  }
}

// Read through a decoder that let them in, such bytes used to leave the whole entry empty.
TEST_F(SupportArchiveTest, AnEntryWhoseTextHeldBytesBeyondUnicodeIsWrittenWhole) {
  const std::string bytes = "before\n\xF4\x90\x80\x80 \xED\xA0\x80\nafter\n";
  commands[3].commandText = "printf 'before\\n\\364\\220\\200\\200 \\355\\240\\200\\nafter\\n'";
  std::ofstream("/var/log/syslog", std::ios::binary) << bytes;
  EXPECT_EQ(create(), documents.path());
  for (const std::string entry : {"lsusb.txt", "syslog"}) {
    SCOPED_TRACE(entry);
    const std::string text = entryText(archive(), entry);
    EXPECT_TRUE(isWellFormedUtf8(text));
    ASSERT_GE(text.size(), 14u);
    EXPECT_EQ(text.rfind("before\n", 0), 0u) << text;
    EXPECT_EQ(text.substr(text.size() - 7), "\nafter\n") << text;
  }
}

TEST_F(SupportArchiveTest, FailedIfconfigFallsBackToIpAddrAndFailedListingStillCounts) {
  commands[1].commandText = "echo partial; exit 3";
  // Three times the output limit: the rest is read and dropped, and the command ends well.
  commands[3].commandText = "head -c 3145728 /dev/zero | tr '\\0' u";
  EXPECT_EQ(create(), documents.path());
  EXPECT_EQ(entriesOf(archive()), fixedEntriesAnd({"ipaddr.txt", "lsusb.txt", "env.txt",
                                                   "uptime.txt", "ls.txt", "status.txt"}));
  EXPECT_EQ(entryText(archive(), "ipaddr.txt"), "ipaddr\n");
  EXPECT_EQ(entryText(archive(), "ls.txt"), "ls\n");
  EXPECT_EQ(entryText(archive(), "lsusb.txt"), std::string(limits.outputBytes, 'u'));
  EXPECT_TRUE(log.has("Unable to run ifconfig, trying ip addr. 768"));
  EXPECT_TRUE(log.has("Unable to run ls! 512"));
}

TEST_F(SupportArchiveTest, ArchiveKeepsSecretsOutAndTellsTheHeadlessProgram) {
  const ScopedEnv session("XDG_SESSION_TYPE", "wayland");
  const ScopedEnv token("MY_API_TOKEN", "token-value");
  const ScopedEnv password("db_Password", "password-value");
  const ScopedEnv proxy("HTTPS_PROXY_URL", "http://bob:hunter2@proxy.example:3128/path");
  const ScopedEnv plain("RMXU_PLAIN", "plain-value");
  // A link in the archive's place is replaced, and what it points at left alone.
  const wxString elsewhere = settings.file("elsewhere");
  TempDir::write(elsewhere, "untouched");
  ASSERT_EQ(symlink(elsewhere.fn_str(), archive().fn_str()), 0);

  EXPECT_EQ(create(), documents.path());

  EXPECT_EQ(TempDir::read(elsewhere), "untouched");
  EXPECT_EQ(directoryNames(documents.path()), std::vector<std::string>{"rmxumanager_support.bin"});
  struct stat status {};
  ASSERT_EQ(lstat(archive().fn_str(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  EXPECT_EQ(status.st_mode & 07777, 0600u);

  const std::string settingsText = entryText(archive(), "rmxu.ini");
  EXPECT_NE(settingsText.find("Language=EN-US"), std::string::npos) << settingsText;
  EXPECT_EQ(settingsText.find("PresavedPasswords"), std::string::npos) << settingsText;
  EXPECT_EQ(settingsText.find("sealed-passwords"), std::string::npos) << settingsText;

  const std::string environment = entryText(archive(), "env.txt");
  for (const char* line : {"MY_API_TOKEN=<redacted>\n", "db_Password=<redacted>\n",
                           "HTTPS_PROXY_URL=http://<redacted>@proxy.example:3128/path\n",
                           "RMXU_PLAIN=plain-value\n"}) {
    EXPECT_NE(environment.find(line), std::string::npos) << line << " in\n" << environment;
  }
  for (const char* secret : {"token-value", "password-value", "hunter2"}) {
    EXPECT_EQ(environment.find(secret), std::string::npos) << secret;
  }

  const std::string versions = entryText(archive(), "versions.txt");
  EXPECT_EQ(versions.rfind(std::string(kDescription) + "\r\nCurrently running headless.\r\n"
                                                       "Headless Version: 3.1.39.4 (Compiled: ",
                           0),
            0u)
      << versions;
  EXPECT_EQ(versions.find("wayland"), std::string::npos) << versions;
  EXPECT_EQ(entryText(archive(), "memory_info.txt").rfind("MemTotal:", 0), 0u);

  EXPECT_TRUE(log.has("Support file written to " + archive()));
  for (const RecordingLog::Record& record : log.records) {
    EXPECT_EQ(record.function, "CreateSupportZip") << record.message;
    EXPECT_EQ(record.level, static_cast<wxLogLevel>(wxLOG_Message)) << record.message;
  }
}

// The home's owner swaps the file being written for a link to a file of theirs choosing:
// whatever the engine does to its archive (mode, content) must never reach that file.
TEST_F(SupportArchiveTest, ALinkPlantedForTheArchiveBeingWrittenNeverRedirectsIt) {
  const wxString victim = settings.file("victim");
  TempDir::write(victim, "untouched");
  ASSERT_EQ(chmod(victim.fn_str(), 0644), 0);
  const std::string folder(documents.path().fn_str());
  std::atomic<bool> writing{true};
  std::atomic<int> planted{0};
  std::thread rival([&] {
    while (writing) {
      for (const std::string& name : directoryNames(documents.path())) {
        const std::string path = folder + "/" + name;
        struct stat status {};
        if (name.find("rmxumanager_support.bin.") == std::string::npos ||
            lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
          continue;
        }
        if (unlink(path.c_str()) == 0 && symlink(victim.fn_str(), path.c_str()) == 0) ++planted;
      }
    }
  });
  for (int round = 0; round < 20 && planted == 0; ++round) create();
  writing = false;
  rival.join();
  EXPECT_GT(planted.load(), 0) << "the rival never got in: the case proved nothing";
  EXPECT_EQ(TempDir::read(victim), "untouched");
  struct stat status {};
  ASSERT_EQ(stat(victim.fn_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0644u);
}

TEST_F(SupportArchiveTest, EnvironmentKeepsMultiLineSecretsAndOddUrlPasswordsOut) {
  // The product's own listing command, whose records may span lines.
  commands[4] = SupportArchive::standardCommands()[4];
  ASSERT_EQ(commands[4].entry, "env.txt");
  const ScopedEnv key("SSH_PRIVATE_KEY",
                      "-----BEGIN OPENSSH PRIVATE KEY-----\nMIIEkeybody\n"
                      "-----END OPENSSH PRIVATE KEY-----");
  const ScopedEnv slash("RMXU_MIRROR", "https://u:pa/ss@mirror.example/repo");
  const ScopedEnv hash("RMXU_UPLOAD", "https://u:p#w@upload.example");
  const ScopedEnv notes("RMXU_NOTES", "first\nsee http://carol:s3cret@notes.example/x\nlast");

  EXPECT_EQ(create(), documents.path());

  const std::string environment = entryText(archive(), "env.txt");
  for (const char* record :
       {"SSH_PRIVATE_KEY=<redacted>\n", "RMXU_MIRROR=https://<redacted>@mirror.example/repo\n",
        "RMXU_UPLOAD=https://<redacted>@upload.example\n",
        "RMXU_NOTES=first\nsee http://<redacted>@notes.example/x\nlast\n"}) {
    EXPECT_NE(environment.find(record), std::string::npos) << record << " in\n" << environment;
  }
  for (const char* secret : {"MIIEkeybody", "END OPENSSH", "pa/ss", "p#w", "s3cret"}) {
    EXPECT_EQ(environment.find(secret), std::string::npos) << secret;
  }
  EXPECT_EQ(environment.find('\0'), std::string::npos);
}

TEST_F(SupportArchiveTest, UnusableDocumentsDirectoryMeansTheTemporaryOne) {
  TempDir temporary;
  const ScopedEnv root("HOME", "/");
  const ScopedEnv temporaryDirectory("TMPDIR", temporary.path().utf8_str());
  EXPECT_EQ(create(), temporary.path());
  EXPECT_EQ(directoryNames(temporary.path()), std::vector<std::string>{"rmxumanager_support.bin"});
  EXPECT_TRUE(directoryNames(documents.path()).empty());
}

TEST_F(SupportArchiveTest, DesktopProgramTellsItsSessionAndService) {
  const ScopedEnv session("XDG_SESSION_TYPE", "x11");
  const ScopedEnv backend("GDK_BACKEND", "wayland");
  const ScopedEnv current("XDG_CURRENT_DESKTOP", nullptr);
  const ScopedEnv desktop("XDG_SESSION_DESKTOP", "KDE");
  EXPECT_EQ(create(14, LocalApplication::Parts::Variant::Desktop, true), documents.path());
  const std::string versions = entryText(archive(), "versions.txt");
  const std::string expected = std::string(kDescription) +
                               "\r\nWith wayland and x11 support.\r\n"
                               "X Session: x11, GDK on wayland\r\nX Desktop: KDE\r\n"
                               "\r\nCurrently installed as a service.\r\n"
                               "Service Version: 3.1.39.4 (Compiled: ";
  EXPECT_EQ(versions.rfind(expected, 0), 0u) << versions;
  EXPECT_EQ(versions.find("headless"), std::string::npos) << versions;
}

// Processes, zombies aside, of the process group.
int liveMembersOf(pid_t group) {
  int members = 0;
  for (const std::string& name : directoryNames("/proc")) {
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat("/proc/" + name + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t end = line.rfind(')');
    if (end == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    int processGroup = 0;
    if (std::sscanf(line.c_str() + end + 1, " %c %d %d", &state, &parent, &processGroup) == 3 &&
        processGroup == group && state != 'Z') {
      ++members;
    }
  }
  return members;
}

TEST_F(SupportArchiveTest, OverrunningCommandsAreKilledWithTheirChildrenAndTheRestSkipped) {
  TempDir markers;
  // The first shell waits for its child; the second leaves at once, and its child keeps the
  // output open alone, so the group is killed while the shell is already a zombie.
  commands[3].commandText =
      wxString::Format("echo $$ > '%s'; sleep 1000 & sleep 1000", markers.file("lsusb"));
  commands[4].commandText =
      wxString::Format("echo $$ > '%s'; sleep 1000 & exit 0", markers.file("env"));
  // lsusb's own limit stops it; env's would end after the overall limit, which stops env and
  // skips the rest. What the overall limit leaves after lsusb's (3 s, less the quick commands
  // before it) is env's time to start and leave its marker, ample on a loaded machine too.
  limits.perCommand = std::chrono::seconds(4);
  limits.allCommands = std::chrono::seconds(7);

  EXPECT_EQ(create(), documents.path());

  EXPECT_EQ(entriesOf(archive()), fixedEntriesAnd({"ifconfig.txt"}));
  EXPECT_TRUE(log.has("Stopped the command of lsusb.txt at its time limit"));
  EXPECT_TRUE(log.has("Stopped the command of env.txt at its time limit"));
  for (const char* skipped : {"uptime.txt", "ls.txt", "status.txt"}) {
    EXPECT_TRUE(log.has(wxString("Skipped ") + skipped)) << skipped;
  }
  for (const char* marker : {"lsusb", "env"}) {
    const pid_t group = toInt(TempDir::read(markers.file(marker)));
    ASSERT_GT(group, 0) << marker;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (liveMembersOf(group) > 0 && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(liveMembersOf(group), 0) << marker;
    // The shell, which leads the group, is reaped too: no zombie is left behind.
    EXPECT_EQ(waitpid(group, nullptr, WNOHANG), -1) << marker;
  }
  EXPECT_EQ(directoryNames(documents.path()), std::vector<std::string>{"rmxumanager_support.bin"});
}

TEST_F(SupportArchiveTest, UnwritableDirectoryGivesAnErrorAndNoArchive) {
  const std::string directory(documents.path().utf8_str());
  ASSERT_EQ(mount(directory.c_str(), directory.c_str(), nullptr, MS_BIND, nullptr), 0);
  ASSERT_EQ(mount(nullptr, directory.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr),
            0)
      << std::strerror(errno);
  const wxString result = create();
  umount2(directory.c_str(), MNT_DETACH);

  EXPECT_TRUE(result.StartsWith("ERROR: ")) << result;
  EXPECT_FALSE(log.has("Support file written to"));
  bool errorLogged = false;
  for (const RecordingLog::Record& record : log.records) {
    errorLogged |= record.level == wxLOG_Error && record.function == "CreateSupportZip" &&
                   "ERROR: " + record.message == result;
  }
  EXPECT_TRUE(errorLogged);
  EXPECT_TRUE(directoryNames(documents.path()).empty());
}

// Reading the whole 4 GiB would pass any of these; AddressSanitizer keeps up to 256 MiB of
// freed memory in quarantine, which shows in the peak too.
constexpr long kMemoryBoundKib = 256L * 1024;
#if defined(__SANITIZE_ADDRESS__)
constexpr long kQuarantineKib = 256L * 1024;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr long kQuarantineKib = 256L * 1024;
#else
constexpr long kQuarantineKib = 0;
#endif
#else
constexpr long kQuarantineKib = 0;
#endif

TEST_F(SupportArchiveTest, HugeSystemLogIsReadFromItsLastLinesWithinBoundedMemory) {
  // A sparse 4 GiB file whose last 20 MiB are numbered lines of 64 bytes.
  constexpr std::size_t kLine = 64;
  constexpr std::size_t kWritten = 20u << 20;
  constexpr std::size_t kTail = 16u << 20;
  const off_t size = off_t{4} << 30;
  {
    const int file = open("/var/log/syslog", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(ftruncate(file, size - static_cast<off_t>(kWritten)), 0);
    ASSERT_EQ(lseek(file, 0, SEEK_END), size - static_cast<off_t>(kWritten));
    std::string lines;
    for (std::size_t number = 0; number < kWritten / kLine; ++number) {
      char line[kLine + 1];
      std::snprintf(line, sizeof line, "line %08zu %49s\n", number, "system log text");
      lines.append(line, kLine);
    }
    ASSERT_EQ(write(file, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    close(file);
  }
  // Forget the peaks of what ran before.
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = peakResidentKib();

  EXPECT_EQ(create(), documents.path());

  const long after = peakResidentKib();
  ASSERT_GT(before, 0);
  EXPECT_LT(after - before, kMemoryBoundKib + kQuarantineKib)
      << before << " KiB before, " << after << " after";
  const std::vector<std::string> entries = entriesOf(archive());
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "journalctl.txt"), 0);
  const std::string systemLog = entryText(archive(), "syslog");
  // The tail begins exactly at a line start, so that line is kept whole.
  const std::size_t firstLine = (kWritten - kTail) / kLine;
  char expected[32];
  std::snprintf(expected, sizeof expected, "line %08zu ", firstLine);
  EXPECT_EQ(systemLog.rfind(expected, 0), 0u) << systemLog.substr(0, 80);
  EXPECT_EQ(systemLog.size(), kTail);
}

}  // namespace

// Run as root through sudo, the settings file is in the user's home: a link there to a
// root-only file, a named pipe or a huge file must neither put that file into the archive
// written for the user, nor stall the engine, nor fill its memory.
TEST_F(SupportArchiveTest, TheSettingsEntryTakesNoLinkNoPipeAndNoMoreThanTheBound) {
  const ScopedEnv sudoUser("SUDO_UID", "0");
  const ScopedEnv sudoGroup("SUDO_GID", "0");
  const std::string settingsFile = settings.file("rmxu.ini").ToStdString();
  const wxString secret = documents.file("secret");
  TempDir::write(secret, "root:secret-hash:19000::::::\n");
  ASSERT_EQ(chmod(secret.fn_str(), 0600), 0);
  // The engine starts on a plain settings file each time.
  const auto plainSettings = [&] {
    unlink(settingsFile.c_str());
    TempDir::write(settings.file("rmxu.ini"), "[General]\nLanguage=EN-US\n");
  };

  afterSettingsLoaded = [&] {
    ASSERT_EQ(unlink(settingsFile.c_str()), 0);
    ASSERT_EQ(symlink(secret.fn_str(), settingsFile.c_str()), 0);
  };
  EXPECT_EQ(create(), documents.path());
  EXPECT_EQ(entryText(archive(), "rmxu.ini"), "");
  EXPECT_TRUE(log.has("Settings file " + settings.file("rmxu.ini") + " not added: it is a symbolic link"));

  afterSettingsLoaded = [&] {
    ASSERT_EQ(unlink(settingsFile.c_str()), 0);
    ASSERT_TRUE(makePipe(settingsFile));
  };
  plainSettings();
  wxString written;
  EXPECT_TRUE(finishesWithoutWaitingOnPipe(settingsFile, [&] { written = create(); }));
  EXPECT_EQ(written, documents.path());
  EXPECT_EQ(entryText(archive(), "rmxu.ini"), "");

  plainSettings();
  const std::size_t bound = FileCustomLog::readLimitBytes();
  afterSettingsLoaded = [&] {
    std::ofstream huge(settingsFile, std::ios::trunc);
    for (std::size_t line = 0; line < 3 * bound / 16; ++line) huge << "Key=0123456789a\n";
    huge << "Last=entry\n";
  };
  EXPECT_EQ(create(), documents.path());
  const std::string text = entryText(archive(), "rmxu.ini");
  EXPECT_LE(text.size(), bound);
  EXPECT_GT(text.size(), bound - 32);
  EXPECT_EQ(text.substr(text.size() - 11), "Last=entry\n");
}

// Whatever the engine reads as the saved passwords stays out of the archive's copy of the
// settings, in every form a settings file can give them: each line end the reader knows, a
// group or an entry name written as the reader takes it for "/General/PresavedPasswords", a
// byte-order mark or another encoding, and a copy cut to its newest part wherever the cut
// falls (after the group's line, inside the passwords' line). Each file is read by the engine
// first, which must find the passwords where the archive must leave them out.
TEST_F(SupportArchiveTest, SavedPasswordsAsTheEngineReadsThemNeverReachTheArchive) {
  commands.clear();
  const std::string secret = "HUB-1.5,the-saved-password";
  struct SettingsCase {
    const char* what;
    std::string lineEnd;
    std::string groupLine;
    // The lines of the group, the passwords' among them.
    std::vector<std::string> lines;
    // The passwords the engine reads.
    std::string read;
    bool utf16 = false;
  };
  const std::string password = "PresavedPasswords=" + secret;
  const std::string blanks = " \tPresavedPasswords \t= " + secret;
  const std::string older = "PresavedPasswords=HUB-1.4,an-older-password";
  const std::string longValue = secret + std::string(200000, 'p');
  const std::string longLine = "PresavedPasswords=" + longValue;
  const std::vector<SettingsCase> cases = {
      {"line feeds", "\n", "[General]", {password}, secret},
      {"CR LF", "\r\n", "[General]", {password}, secret},
      {"lone CR", "\r", "[General]", {password}, secret},
      {"a slash before the group", "\n", "[/General]", {password}, secret},
      {"a group path that climbs back", "\n", "[General/Sub/..]", {password}, secret},
      {"an escape in the group", "\n", "[Gen\\eral]", {password}, secret},
      {"an escape in the name", "\n", "[General]", {"Presaved\\Passwords=" + secret}, secret},
      {"the old unchangeable mark", "\n", "[General]", {"!" + password}, secret},
      {"blanks around", "\n", "  [General]  ", {blanks}, secret},
      {"a second entry", "\n", "[General]", {older, password}, secret},
      {"a byte-order mark", "\n", "\xEF\xBB\xBF[General]", {password}, secret},
      {"UTF-16 with its mark", "\r\n", "[General]", {password}, secret, true},
      {"passwords longer than the copy", "\n", "[General]", {longLine}, longValue},
  };
  const std::size_t bound = FileCustomLog::readLimitBytes();
  const std::string filler(1000, 'v');
  for (const SettingsCase& test : cases) {
    for (const bool cut : {false, true}) {
      SCOPED_TRACE(std::string(test.what) + (cut ? ", cut" : ", whole"));
      std::string text = test.groupLine + test.lineEnd;
      // Enough before the passwords that the copy loses the group's line.
      for (int key = 0; cut && text.size() < bound + bound / 2; ++key) {
        text += "Setting" + std::to_string(10000 + key) + "=" + filler + test.lineEnd;
      }
      for (const std::string& line : test.lines) text += line + test.lineEnd;
      const std::string newest = "[Hubs]" + test.lineEnd + "Lab=Bench" + test.lineEnd;
      text += "Language=EN-US" + test.lineEnd + newest;
      std::string bytes;
      if (test.utf16) {
        bytes = "\xFF\xFE";
        for (const char c : text) bytes.append({c, '\0'});
      } else {
        bytes = text;
      }
      std::ofstream(settings.file("rmxu.ini").fn_str(), std::ios::binary) << bytes;

      EXPECT_EQ(create(), documents.path());
      EXPECT_EQ(savedPasswordsRead, wxString::FromUTF8(test.read));
      const std::string copy = entryText(archive(), "rmxu.ini");
      EXPECT_LE(copy.size(), bound);
      for (const char* part : {"the-saved-password", "an-older-password", "pppppppppp"}) {
        EXPECT_EQ(copy.find(part), std::string::npos) << part << " in " << copy.substr(0, 300);
      }
      // The rest is there, line ends and all, up to the newest line.
      EXPECT_EQ(copy.substr(copy.size() - std::min(copy.size(), newest.size())), newest);
      EXPECT_NE(copy.find("Language=EN-US" + test.lineEnd), std::string::npos);
      if (cut) {
        EXPECT_EQ(copy.find("Setting10000="), std::string::npos) << "not cut: proves nothing";
      }
    }
  }
}
