// The driver's kernel check as a user meets it, through the vhcicheck probe run as root or as
// another user, with and without the "rmxu" group, against the controller stand-in (loaded or
// not, with or without its udev rules) and a stand-in modprobe that records its call and loads
// the stand-in when root runs it, as the real one would.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr const char* kUser = "4242";
constexpr const char* kGroupId = "4321";

std::string readAll(const std::string& path) {
  std::ostringstream text;
  text << std::ifstream(path).rdbuf();
  return text.str();
}

void writeFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
  std::ofstream(path) << text;
  ::chmod(path.c_str(), mode);
}

// What the probe printed: its message boxes, then its verdict.
struct Outcome {
  std::vector<std::string> boxes;
  std::string verdict;
};

Outcome run(const std::string& command) {
  Outcome outcome;
  FILE* output = ::popen(command.c_str(), "r");
  if (!output) return outcome;
  char line[512];
  while (std::fgets(line, sizeof line, output)) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (text.rfind("box: ", 0) == 0) outcome.boxes.push_back(text.substr(5));
    if (text.rfind("checkDriver: ", 0) == 0) outcome.verdict = text.substr(13);
  }
  ::pclose(output);
  return outcome;
}

class KernelCheck : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("RMXU_PRIVATE_SYSFS")) GTEST_SKIP() << "needs in_private_sysfs.sh";
    char pattern[] = "/tmp/kernelcheck.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    work = pattern;
    // Everything the other user runs or reads lies here; a tmpfs, since the overlay's upper
    // directory cannot lie on the private /tmp, an overlay itself.
    ASSERT_EQ(::mount("tmpfs", work.c_str(), "tmpfs", 0, "mode=0755"), 0);
    const std::string probe = work + "/vhcicheck";
    ASSERT_EQ(std::system(("cp " + std::string(VHCICHECK_PROGRAM) + " " + probe).c_str()), 0);
    ::chmod(probe.c_str(), 0755);
    writeFile(work + "/calls", "", 0666);
    installModprobe();
  }
  void TearDown() override {
    stopStandIn();
    for (const char* mounted : {"/usr/sbin", "/etc/group"}) ::umount2(mounted, MNT_DETACH);
    if (work.empty()) return;
    ::umount2(work.c_str(), MNT_DETACH);
    ::rmdir(work.c_str());
  }

  // Over /usr/sbin (where /sbin leads) for this mount namespace only.
  void installModprobe() {
    for (const char* part : {"/upper", "/overlaywork"}) ::mkdir((work + part).c_str(), 0755);
    writeFile(work + "/upper/modprobe",
              "#!/bin/sh\n"
              "echo \"$*\" >> " + work + "/calls\n"
              "if [ \"$(id -u)\" != 0 ]; then\n"
              "  echo \"modprobe: ERROR: could not insert 'vhci_hcd': Operation not permitted\"\n"
              "  exit 1\n"
              "fi\n"
              "exec " VHCISIM_PROGRAM " --control " + work + "/control --send load\n",
              0755);
    const std::string options = "lowerdir=/usr/sbin,upperdir=" + work + "/upper,workdir=" + work +
                                "/overlaywork";
    ASSERT_EQ(::mount("overlay", "/usr/sbin", "overlay", 0, options.c_str()), 0);
  }
  // A copy of the group database with the "rmxu" group, in place of the machine's.
  void addGroup() {
    const std::string groups = work + "/group";
    writeFile(groups, readAll("/etc/group") + "rmxu:x:" + kGroupId + ":\n");
    ASSERT_EQ(::mount(groups.c_str(), "/etc/group", nullptr, MS_BIND, nullptr), 0);
  }
  void startStandIn(const std::vector<std::string>& options) {
    std::vector<std::string> arguments{VHCISIM_PROGRAM, "--control", work + "/control"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    standIn = ::fork();
    if (standIn == 0) {
      std::vector<char*> argv;
      for (std::string& argument : arguments) argv.push_back(argument.data());
      argv.push_back(nullptr);
      ::freopen("/dev/null", "w", stdout);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    struct stat info {};
    while (::stat((work + "/control").c_str(), &info) != 0) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the stand-in did not come up";
      std::this_thread::sleep_for(10ms);
    }
  }
  void stopStandIn() {
    if (standIn <= 0) return;
    ::kill(standIn, SIGTERM);
    int status = 0;
    ::waitpid(standIn, &status, 0);
    standIn = 0;
  }
  // The probe as root, or as another user with or without the group.
  Outcome probe(bool root, bool inGroup) {
    std::string command = "ASAN_OPTIONS=${ASAN_OPTIONS}:detect_leaks=0 ";
    if (!root) {
      command += std::string("setpriv --reuid=") + kUser + " --regid=" + kUser +
                 (inGroup ? std::string(" --groups=") + kGroupId : " --clear-groups") + " ";
    }
    return run(command + work + "/vhcicheck 2>/dev/null");
  }
  std::string modprobeCalls() { return readAll(work + "/calls"); }

  std::string work;
  pid_t standIn = 0;
};

const std::string kNotInstalled =
    "USB vhci-hcd kernel module not installed correctly. Check udev rules, see README.";
const std::string kNotInGroup = "Current user not in rmxu group.";
const std::string kAttach = "/sys/devices/platform/vhci_hcd.0/attach not writable.";
const std::string kDetach = "/sys/devices/platform/vhci_hcd.0/detach not writable.";

}  // namespace

TEST_F(KernelCheck, RootWithTheModuleLoadedPassesWithoutModprobe) {
  startStandIn({});
  const Outcome outcome = probe(true, false);
  EXPECT_EQ(outcome.verdict, "true");
  EXPECT_TRUE(outcome.boxes.empty());
  EXPECT_EQ(modprobeCalls(), "");
}

TEST_F(KernelCheck, AMissingModuleIsLoadedWhenRootRunsIt) {
  startStandIn({"--unloaded"});
  const Outcome outcome = probe(true, false);
  EXPECT_EQ(outcome.verdict, "true");
  EXPECT_TRUE(outcome.boxes.empty());
  EXPECT_EQ(modprobeCalls(), "vhci-hcd\n");
}

TEST_F(KernelCheck, AMissingModuleThatCannotBeLoadedStopsTheEngine) {
  startStandIn({"--unloaded"});
  const Outcome outcome = probe(false, false);
  EXPECT_EQ(outcome.verdict, "false");
  EXPECT_EQ(outcome.boxes,
            (std::vector<std::string>{"USB vhci-hcd kernel module not loaded, see README."}));
  EXPECT_EQ(modprobeCalls(), "vhci-hcd\n");
}

TEST_F(KernelCheck, FilesTheUserCannotUseAreNamedAndTheEngineStarts) {
  struct Case {
    const char* name;
    bool inGroup;
    bool udevRulesMissing;
    std::vector<std::string> boxes;
  };
  const std::vector<Case> cases = {
      {"outside the group", false, false, {kNotInstalled, kNotInGroup, kAttach, kDetach}},
      {"in the group", true, false, {}},
      {"in the group, without the udev rules", true, true, {kNotInstalled, kAttach, kDetach}},
  };
  addGroup();
  for (const Case& test : cases) {
    startStandIn(test.udevRulesMissing ? std::vector<std::string>{"--udev-rules-missing"}
                                       : std::vector<std::string>{});
    const Outcome outcome = probe(false, test.inGroup);
    EXPECT_EQ(outcome.verdict, "true") << test.name;
    EXPECT_EQ(outcome.boxes, test.boxes) << test.name;
    stopStandIn();
  }
  // Files that cannot be used look like a missing module to the first, quiet check: modprobe
  // is tried before the second, in the two cases that fail it.
  EXPECT_EQ(modprobeCalls(), "vhci-hcd\nvhci-hcd\n");
}
