// The in-process engine without its event handlers: the Application contract, where its
// settings file lies and what it tells of one it refused, the receive-buffer size, and the
// refusals of its start.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/filename.h>

#include <clocale>
#include <memory>
#include <string>
#include <vector>

#include "EventRecorder.h"
#include "ParsedCommandLine.h"
#include "ScopedWorkingDirectory.h"
#include "core/PlatformState.h"
#include "engine/LocalApplication.h"
#include "testbed/support/TempDir.h"
#include "tests/hub/CapturingLog.h"
#include "tests/support/ApplicationContract.h"
#include "tests/support/EventLoop.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ScopedUmask.h"

namespace {

CommandLine withConfig(const wxString& path) {
  CommandLine line;
  line.configPath = path;
  return line;
}

class LocalSubject : public ContractSubject {
 public:
  explicit LocalSubject(const wxString& directory) {
    engine.useCommandLine(withConfig(directory + "/rmxu.ini"));
    const wxLogNull quiet;
    engine.initializeAndLoadConfig();
  }
  Application& application() override { return engine; }
  bool installDriver(ClientDriver* driver) override {
    engine.clientDriverSlot().store(driver);
    return true;
  }
  LocalApplication engine;
};

std::unique_ptr<ContractSubject> makeLocal(const wxString& directory) {
  return std::make_unique<LocalSubject>(directory);
}

mode_t modeOf(const wxString& path) {
  struct stat status {};
  return stat(path.fn_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// A refused start leaves the reason in the exit status; the next test starts from 0.
class ExitStatusReset {
 public:
  ExitStatusReset() = default;
  ~ExitStatusReset() { platformState.exitStatus = 0; }
  ExitStatusReset(const ExitStatusReset&) = delete;
  ExitStatusReset& operator=(const ExitStatusReset&) = delete;
};

class RefusingCommandServer : public CommandServer {
 public:
  bool start() override { return false; }
  void stop() override {}
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Local, ApplicationContract, testing::Values(ContractFactory(makeLocal)));

TEST(LocalApplicationConfig, ARelativeConfigOptionStaysTheFileWhereItWasTyped) {
  TempDir directory;
  LocalApplication engine;
  {
    ScopedWorkingDirectory typedHere(directory.path());
    ASSERT_TRUE(typedHere.changed);
    engine.useCommandLine(parsedCommandLine({"-c", "settings.ini"}));
  }
  // The engine works from the root directory by the time it reads its settings.
  ScopedWorkingDirectory root("/");
  ASSERT_TRUE(root.changed);
  CapturingLog log;
  engine.initializeAndLoadConfig();
  EXPECT_TRUE(engine.configWriteString("/General/Language", "DE-DE"));
  EXPECT_TRUE(TempDir::read(directory.file("settings.ini")).Contains("Language=DE-DE"));
  EXPECT_TRUE(wxFileName(engine.getConfigFilePath()).IsAbsolute()) << engine.getConfigFilePath();
  EXPECT_EQ(engine.getConfigDir(), engine.getConfigFilePath().BeforeLast('/'));
}

TEST(LocalApplicationConfig, AConfigInAMissingDirectoryRefusesWritesAndMakesNothing) {
  TempDir directory;
  const wxString path = directory.file("missing/rmxu.ini");
  // Before the engine: the settings store tries once more when it goes.
  CapturingLog log;
  LocalApplication engine;
  engine.useCommandLine(withConfig(path));
  engine.initializeAndLoadConfig();
  EXPECT_EQ(engine.getConfigFilePath(), path);
  EXPECT_FALSE(engine.configWriteString("/General/Language", "DE-DE"));
  EXPECT_FALSE(engine.configWriteBool("/General/AutoFind", false));
  EXPECT_FALSE(engine.configWriteInt("/Transport/UnlockSize", 100, true));
  EXPECT_FALSE(TempDir::exists(directory.file("missing")));
  EXPECT_TRUE(log.contains("Cannot write the settings file " + path));
}

TEST(LocalApplicationConfig, WithoutTheOptionTheFileLiesInTheHomeDirectory) {
  const struct {
    mode_t mask;
    mode_t expected;
  } cases[] = {{022, 0755}, {077, 0700}};
  for (const auto& c : cases) {
    TempDir home;
    const ScopedEnv homeVariable("HOME", home.path().utf8_str());
    const ScopedUmask mask(c.mask);
    LocalApplication engine;
    CapturingLog log;
    engine.initializeAndLoadConfig();
    const wxString expected = home.file(".Remoxa/rmxu.ini");
    EXPECT_EQ(engine.getConfigFilePath(), expected);
    EXPECT_EQ(engine.getConfigDir(), home.file(".Remoxa"));
    EXPECT_EQ(modeOf(home.file(".Remoxa")), c.expected) << std::oct << c.mask;
    EXPECT_TRUE(log.contains("Using config at " + expected));
    EXPECT_TRUE(engine.configWriteBool("/General/AutoFind", false));
    EXPECT_TRUE(TempDir::read(expected).Contains("AutoFind=0"));
  }
}

// Run through sudo, a settings file that is a link (here to a root-only network profile)
// is refused: the person who started the engine reads why on standard error, the log says
// it too, the engine runs on the defaults, and the link stays as it was.
TEST(LocalApplicationConfig, ARefusedSettingsFileIsReportedAndNeverWrittenOver) {
  const ScopedEnv sudoUser("SUDO_UID", "0");
  const ScopedEnv sudoGroup("SUDO_GID", "0");
  TempDir home;
  TempDir elsewhere;
  const wxString profile = elsewhere.file("profile.ini");
  TempDir::write(profile, "[wifi-security]\npsk=the-network-key\n[General]\nLanguage=DE-DE\n");
  ASSERT_EQ(chmod(profile.fn_str(), 0600), 0);
  const wxString path = home.file("rmxu.ini");
  ASSERT_EQ(symlink(profile.fn_str(), path.fn_str()), 0);
  CapturingLog log;
  LocalApplication engine;
  engine.useCommandLine(withConfig(path));
  testing::internal::CaptureStderr();
  engine.initializeAndLoadConfig();
  const std::string printed = testing::internal::GetCapturedStderr();
  const wxString notice = "Cannot read the settings file " + path +
                          ": it is a symbolic link; running on the default settings, and the "
                          "file will not be written over";
  EXPECT_EQ(printed, notice + "\n");
  EXPECT_TRUE(log.contains(notice));
  EXPECT_EQ(engine.configReadStringValue("/wifi-security/psk", ""), "");
  EXPECT_EQ(engine.configReadStringValue("/General/Language", "EN-US"), "EN-US");
  EXPECT_FALSE(engine.configWriteString("/General/Language", "FR-FR"));
  char target[4096] = {};
  ASSERT_GT(readlink(path.fn_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(wxString(target), profile);
  EXPECT_TRUE(TempDir::read(profile).Contains("Language=DE-DE"));
}

TEST(LocalApplication, ReceiveBufferSizeOnlyFallsAndFallsBackOutsideItsRange) {
  const struct {
    std::uint32_t request;
    std::uint32_t expected;
    bool fellBack;
  } steps[] = {
      {0, 33558528, false},    {40000000, 33558528, false}, {600000, 600000, false},
      {700000, 600000, false}, {528384, 528384, false},     {600000, 528384, false},
      {100000, 9437184, true}, {0, 9437184, false},         {9437185, 9437184, false},
      {600000, 600000, false},
  };
  LocalApplication engine;
  for (const auto& step : steps) {
    CapturingLog log;
    EXPECT_EQ(engine.managerRxBufferSize(step.request), step.expected) << step.request;
    EXPECT_EQ(log.contains("Unknown rxBuffer 97, setting to 9216"), step.fellBack) << step.request;
  }
}

class LocalApplicationStart : public testing::Test {
 protected:
  void SetUp() override {
    deliverQueuedEvents();
    line.configPath = directory.file("rmxu.ini");
    line.logTarget = "MemoryLog";
    line.redirectPath = directory.file("out.txt");
  }

  // Starts the engine, then the records it logged meanwhile (as log-viewer items).
  bool start(LocalApplication& engine) {
    engine.useCommandLine(line);
    const bool started = engine.start();
    EventRecorder<EVT_LOG_ITEM> items;
    deliverQueuedEvents();
    for (const LogItemEvent& item : items.payloads) {
      if (item.level == wxLOG_Error) errors.push_back(item.message);
      if (item.level == wxLOG_Warning) warnings.push_back(item.message);
    }
    return started;
  }

  TempDir directory;
  const ScopedEnv home{"HOME", directory.path().utf8_str()};
  ExitStatusReset statusReset;
  CommandLine line;
  std::vector<wxString> errors;
  std::vector<wxString> warnings;
};

TEST_F(LocalApplicationStart, AServiceWhoseCommandServerCannotStartEnds) {
  LocalApplication::Parts parts;
  parts.checkDriver = [] { return true; };
  parts.commandServer = [](LocalApplication&) { return std::make_unique<RefusingCommandServer>(); };
  LocalApplication engine(parts);
  engine.runningAsService = true;
  EXPECT_FALSE(start(engine));
  EXPECT_EQ(TempDir::read(directory.file("out.txt")).Trim(), "Remoxa Manager cannot be started");
  EXPECT_EQ(platformState.exitStatus, 1);
  EXPECT_EQ(engine.connectionManager, nullptr);
  EXPECT_EQ(engine.controller, nullptr);
}

TEST_F(LocalApplicationStart, AMissingKernelDriverEndsTheStartWithItsReason) {
  const wxString reason = "vhci-hcd driver not loaded, try: sudo modprobe vhci-hcd";
  LocalApplication::Parts parts;
  parts.checkDriver = [] { return false; };
  LocalApplication engine(parts);
  engine.runningAsService = true;
  EXPECT_FALSE(start(engine));
  EXPECT_EQ(TempDir::read(directory.file("out.txt")).Trim(), reason);
  EXPECT_EQ(errors, std::vector<wxString>{"Error loading client driver, " + reason});
  EXPECT_EQ(platformState.exitStatus, 1);
  EXPECT_EQ(engine.connectionManager, nullptr);
}

// In every locale the home is the folder HOME names as typed. One whose name cannot be read is
// no place for the settings and the log, and no other folder takes its place: the start ends
// saying why (in the log too when "-l" names one, and kept for the program that shows its
// refusals), unless "-c" and "-l" name both files. The missing driver ends every start that
// got past its settings, before anything else runs, and is kept for the box as well.
TEST_F(LocalApplicationStart, TheHomeIsReadAsTypedInEveryLocaleAndOneThatCannotBeReadIsNoPlace) {
  const std::string base = directory.path().utf8_string();
  const std::string utf8 = "J\xC3\xBCrgen";
  const std::string latin1 = "J\xFCrgen";
  for (const std::string& name : {utf8, latin1}) {
    ASSERT_EQ(mkdir((base + "/" + name).c_str(), 0700), 0);
  }
  const wxString homeSettings = wxString::FromUTF8(base + "/" + utf8 + "/.Remoxa/rmxu.ini");
  const wxString homeProblem =
      "HOME is not valid UTF-8 text: " + wxString::FromUTF8(base + "/J\xEF\xBF\xBDrgen");
  const wxString refused = "Remoxa Manager cannot be started: " + homeProblem +
                           ". Its settings and log belong in .Remoxa there, unless -c and -l name "
                           "their files.";
  const wxString driverMissing = "vhci-hcd driver not loaded, try: sudo modprobe vhci-hcd";
  const wxString settings = directory.file("given.ini");
  const struct {
    const char* locale;
    std::string home;
    bool settingsGiven;
    bool logGiven;
    wxString configPath;  // empty when the start ends before its settings
    wxString printed;
  } cases[] = {
      {"C", utf8, false, false, homeSettings, driverMissing},
      {"POSIX", utf8, false, false, homeSettings, driverMissing},
      {"C.UTF-8", utf8, false, false, homeSettings, driverMissing},
      {"C", latin1, false, false, "", refused},
      {"C.UTF-8", latin1, false, false, "", refused},
      {"C", latin1, false, true, "", refused},
      {"POSIX", latin1, true, false, "", refused},
      {"C", latin1, true, true, settings, driverMissing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " " + c.home + (c.settingsGiven ? " -c" : "") +
                 (c.logGiven ? " -l" : ""));
    ASSERT_NE(std::setlocale(LC_CTYPE, c.locale), nullptr);
    const ScopedEnv homeVariable("HOME", (base + "/" + c.home).c_str());
    line.configPath = c.settingsGiven ? settings : wxString();
    line.logTarget = c.logGiven ? "MemoryLog" : "";
    errors.clear();
    warnings.clear();
    std::vector<wxString> kept;
    LocalApplication::Parts parts;
    parts.checkDriver = [] { return false; };
    parts.keepStartRefusal = [&kept](const wxString& reason) { kept.push_back(reason); };
    LocalApplication engine(parts);
    EXPECT_FALSE(start(engine));
    std::setlocale(LC_CTYPE, "C");
    EXPECT_EQ(TempDir::read(directory.file("out.txt")).Trim(), c.printed);
    // Both refusals are kept for the desktop program's box, the home's and the controller's.
    EXPECT_EQ(kept, std::vector<wxString>{c.printed});
    EXPECT_EQ(platformState.exitStatus, 1);
    EXPECT_EQ(engine.getConfigFilePath(), c.configPath);
    if (c.printed == refused) {
      EXPECT_EQ(errors, c.logGiven ? std::vector<wxString>{refused} : std::vector<wxString>{});
    } else {
      EXPECT_EQ(errors, std::vector<wxString>{"Error loading client driver, " + driverMissing});
    }
    // A log the home has no part in says why nothing is kept there.
    EXPECT_EQ(warnings,
              c.logGiven && c.home == latin1
                  ? std::vector<wxString>{homeProblem + "; nothing is kept in that folder"}
                  : std::vector<wxString>{});
  }
  // Nothing was made in the folder whose name cannot be read.
  EXPECT_EQ(rmdir((base + "/" + latin1).c_str()), 0);
}
