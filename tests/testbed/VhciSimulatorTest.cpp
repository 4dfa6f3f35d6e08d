// The vhci stand-in's sysfs files as the product meets them: names, owners and modes, the
// status text of both layouts, attach and detach with real sockets of this process, and the
// module's load and unload. Everything mounts over /sys/devices/platform inside the private
// mount namespace of in_private_sysfs.sh, never on the machine's own /sys.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <thread>
#include <set>
#include <string>
#include <vector>

#include "VhciTestSupport.h"
#include "testbed/vhcisim/VhciMountNamespace.h"

namespace {

// Declares `why` and the simulator in the caller's scope, so it fits once in a block, and a loop
// body gets a new simulator each turn. GTEST_SKIP returns from the test function, so it skips the
// remaining cases too.
#define MOUNT_SIMULATOR_OR_SKIP(simulator, options)      \
  std::string why;                                       \
  const auto simulator = mountedSimulator(options, why); \
  if (!simulator) GTEST_SKIP() << why

// A directory that cannot be opened gives the same empty set as one without entries. "." and ".."
// are left out, so that sets can be compared whole.
std::set<std::string> directoryEntries(const std::string& path) {
  std::set<std::string> names;
  DIR* directory = opendir(path.c_str());
  if (directory == nullptr) return names;
  while (const dirent* entry = readdir(directory)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  closedir(directory);
  return names;
}

struct FileMode {
  std::string name;
  mode_t mode;
  bool controlGroup;  // the rmxu group (gid 0 where it does not exist), else root
};

struct LayoutCase {
  const char* title;
  VhciSimOptions options;
  std::string directory;
  std::string nports;
  std::vector<FileMode> files;
};

VhciSimOptions withOptions(unsigned controllers, bool pre413, bool udevRulesMissing) {
  VhciSimOptions options;
  options.controllers = controllers;
  options.preFourThirteen = pre413;
  options.udevRulesMissing = udevRulesMissing;
  return options;
}

TEST(VhciSimulatorTest, FilesHaveTheirNamesOwnersAndModes) {
  // A second controller adds status.1 to the same directory and doubles the ports from 16 to 32.
  // Without the udev rules the group stays but loses its write bit, 0200 instead of 0220. The
  // layout before 4.13 has 8 ports and a directory name without ".0".
  const std::vector<LayoutCase> cases = {
      {"one controller", withOptions(1, false, false), "/sys/devices/platform/vhci_hcd.0", "16\n",
       {{"attach", 0220, true}, {"detach", 0220, true}, {"nports", 0444, false},
        {"status", 0444, false}}},
      {"two controllers", withOptions(2, false, false), "/sys/devices/platform/vhci_hcd.0", "32\n",
       {{"attach", 0220, true}, {"detach", 0220, true}, {"nports", 0444, false},
        {"status", 0444, false}, {"status.1", 0444, false}}},
      {"udev rules missing", withOptions(1, false, true), "/sys/devices/platform/vhci_hcd.0",
       "16\n",
       {{"attach", 0200, true}, {"detach", 0200, true}, {"nports", 0444, false},
        {"status", 0444, false}}},
      {"before 4.13", withOptions(1, true, false), "/sys/devices/platform/vhci_hcd", "8\n",
       {{"attach", 0220, true}, {"detach", 0220, true}, {"nports", 0444, false},
        {"status", 0444, false}}},
  };
  const group* rmxu = getgrnam("rmxu");
  const gid_t controlGid = rmxu != nullptr ? rmxu->gr_gid : 0;
  for (const LayoutCase& layout : cases) {
    SCOPED_TRACE(layout.title);
    MOUNT_SIMULATOR_OR_SKIP(simulator, layout.options);
    EXPECT_EQ(simulator->controllerDirectory(), layout.directory);
    std::set<std::string> expectedNames;
    for (const FileMode& file : layout.files) {
      expectedNames.insert(file.name);
      struct stat attributes {};
      ASSERT_EQ(stat((layout.directory + "/" + file.name).c_str(), &attributes), 0) << file.name;
      EXPECT_TRUE(S_ISREG(attributes.st_mode)) << file.name;
      // st_mode also holds the file type, checked above; the mask leaves the permission bits and
      // the set-id and sticky bits.
      EXPECT_EQ(attributes.st_mode & 07777, file.mode) << file.name;
      EXPECT_EQ(attributes.st_uid, 0u) << file.name;
      EXPECT_EQ(attributes.st_gid, file.controlGroup ? controlGid : 0) << file.name;
    }
    // Comparing whole sets also catches a file that should not be there, such as a status.1 with
    // one controller.
    EXPECT_EQ(directoryEntries(layout.directory), expectedNames);
    EXPECT_EQ(readFile(layout.directory + "/nports"), layout.nports);
  }
}

TEST(VhciSimulatorTest, StatusTextFollowsTheKernelLayouts) {
  MOUNT_SIMULATOR_OR_SKIP(simulator, withOptions(2, false, false));
  const std::string directory = simulator->controllerDirectory();
  const std::string second = readFile(directory + "/status.1");
  // The second controller's ports go on from the first one's 16: 16 to 23 are its high-speed half
  // and 24 to 31 its super-speed half, in decimal. State 004 is a free port, and 006 in the tests
  // below a used one.
  EXPECT_EQ(second,
            "hub port sta spd dev      sockfd local_busid\n"
            "hs  0016 004 000 00000000 000000 0-0\n"
            "hs  0017 004 000 00000000 000000 0-0\n"
            "hs  0018 004 000 00000000 000000 0-0\n"
            "hs  0019 004 000 00000000 000000 0-0\n"
            "hs  0020 004 000 00000000 000000 0-0\n"
            "hs  0021 004 000 00000000 000000 0-0\n"
            "hs  0022 004 000 00000000 000000 0-0\n"
            "hs  0023 004 000 00000000 000000 0-0\n"
            "ss  0024 004 000 00000000 000000 0-0\n"
            "ss  0025 004 000 00000000 000000 0-0\n"
            "ss  0026 004 000 00000000 000000 0-0\n"
            "ss  0027 004 000 00000000 000000 0-0\n"
            "ss  0028 004 000 00000000 000000 0-0\n"
            "ss  0029 004 000 00000000 000000 0-0\n"
            "ss  0030 004 000 00000000 000000 0-0\n"
            "ss  0031 004 000 00000000 000000 0-0\n");
  // A reader that takes the text in small pieces sees the same text.
  EXPECT_EQ(readFile(directory + "/status", 7), readFile(directory + "/status"));
  const std::string firstLines = "hub port sta spd dev      sockfd local_busid\n"
                                 "hs  0000 004 000 00000000 000000 0-0\n";
  // The first file must start at port 0, so the two files do not overlap.
  EXPECT_EQ(readFile(directory + "/status").substr(0, firstLines.size()), firstLines);
}

TEST(VhciSimulatorTest, StatusTextBefore413HasNoHubColumn) {
  MOUNT_SIMULATOR_OR_SKIP(simulator, withOptions(1, true, false));
  SocketPair pair = makeSocketPair();
  // Takes the last of the eight ports. There are no separate super-speed ports in this layout, so
  // speed 5 is accepted here, while port 1 of the newer layout refuses it.
  ASSERT_EQ(attachLine(*simulator, 7, pair.host.get(), 0x20005, 5), 0);
  char socketField[20];
  // This layout shows the descriptor as 16 hexadecimal digits, where the newer one has six decimal
  // ones.
  std::snprintf(socketField, sizeof socketField, "%016x", static_cast<unsigned>(pair.host.get()));
  EXPECT_EQ(readFile(simulator->controllerDirectory() + "/status"),
            "port sta spd dev      socket           local_busid\n"
            "0000 004 000 00000000 0000000000000000 0-0\n"
            "0001 004 000 00000000 0000000000000000 0-0\n"
            "0002 004 000 00000000 0000000000000000 0-0\n"
            "0003 004 000 00000000 0000000000000000 0-0\n"
            "0004 004 000 00000000 0000000000000000 0-0\n"
            "0005 004 000 00000000 0000000000000000 0-0\n"
            "0006 004 000 00000000 0000000000000000 0-0\n"
            "0007 006 005 00020005 " + std::string(socketField) + " 1-8\n");
}

// statusFile picks the file that lists the port, 0 for status and 1 for status.1; hub and busId
// are the texts expected in its line.
struct AttachCase {
  unsigned controllers;
  unsigned port;
  std::uint32_t devid;
  unsigned speed;
  unsigned statusFile;
  std::string hub;
  std::string busId;
};

TEST(VhciSimulatorTest, AttachMarksThePortAndLogsTheLine) {
  // A bus id is the hub's bus and the port's place on it, counted from 1, with two buses to a
  // controller. Port 23 is 23 - 16 = 7 on the second controller, the eighth high-speed port, so
  // 3-8; port 24 is the first super-speed port there, so 4-1.
  const std::vector<AttachCase> cases = {
      {1, 3, 0x10002, 3, 0, "hs", "1-4"},
      {1, 0, 0x10003, 1, 0, "hs", "1-1"},
      {1, 8, 0x20002, 5, 0, "ss", "2-1"},
      {2, 23, 0x30004, 2, 1, "hs", "3-8"},
      {2, 24, 0x30005, 5, 1, "ss", "4-1"},
  };
  for (const AttachCase& attach : cases) {
    SCOPED_TRACE("port " + std::to_string(attach.port));
    MOUNT_SIMULATOR_OR_SKIP(simulator, withOptions(attach.controllers, false, false));
    SocketPair pair = makeSocketPair();
    // All four fields are written in decimal, while the status shows the device id in hexadecimal:
    // 0x10002 is sent as 65538 and comes back as 00010002.
    const std::string line = std::to_string(attach.port) + " " + std::to_string(pair.host.get()) +
                             " " + std::to_string(attach.devid) + " " +
                             std::to_string(attach.speed) + "\n";
    ASSERT_EQ(writeFile(simulator->controllerDirectory() + "/attach", line), 0);
    // The line is recorded exactly as written, with its newline.
    EXPECT_EQ(simulator->attachRequests(), std::vector<std::string>{line});

    char expected[80];
    std::snprintf(expected, sizeof expected, "%s  %04u 006 %03u %08x %06u %s\n",
                  attach.hub.c_str(), attach.port, attach.speed, attach.devid,
                  static_cast<unsigned>(pair.host.get()), attach.busId.c_str());
    const std::string status = readFile(simulator->controllerDirectory() +
                                        (attach.statusFile == 0 ? "/status" : "/status.1"));
    // Looks for the line anywhere in the text, as the port's place in the file differs from case
    // to case.
    EXPECT_NE(status.find(expected), std::string::npos) << status;

    const VhciPort port = simulator->ports().at(attach.port);
    EXPECT_TRUE(port.used);
    EXPECT_EQ(port.speed, attach.speed);
    EXPECT_EQ(port.devid, attach.devid);
    EXPECT_EQ(port.socket, pair.host.get());
    EXPECT_EQ(port.busId, attach.busId);
  }
}

TEST(VhciSimulatorTest, BadAttachLinesAreRefused) {
  MOUNT_SIMULATOR_OR_SKIP(simulator, withOptions(1, false, false));
  SocketPair pair = makeSocketPair();
  const std::string host = std::to_string(pair.host.get());
  // These descriptors each lack one thing that an attach needs: the pipe is no socket, the next is
  // a stream socket without a peer, and the last is no stream.
  int pipeEnds[2];
  ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
  const SimFd pipeRead(pipeEnds[0]);
  const SimFd pipeWrite(pipeEnds[1]);
  const SimFd unconnected(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const SimFd datagrams(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  // Port 5 is taken first, so that the last case can meet a used port and get EBUSY rather than
  // EINVAL.
  ASSERT_EQ(attachLine(*simulator, 5, pair.host.get(), 1, 3), 0);

  // With one controller the ports run from 0 to 15, high speed up to 7 and super speed from 8, so
  // 16 is the first number out of range, and ports 1 and 9 each get a speed of the other half. The
  // first four lines fail on their form alone.
  const struct {
    std::string line;
    int error;
  } cases[] = {
      {"garbage\n", EINVAL},
      {"1 " + host + " 2\n", EINVAL},
      {"1 " + host + " 2 3 4\n", EINVAL},
      {"1 " + host + " 2 x\n", EINVAL},
      {"16 " + host + " 2 3\n", EINVAL},            // no such port
      {"1 " + host + " 2 0\n", EINVAL},             // no such speed
      {"1 " + host + " 2 5\n", EINVAL},             // super speed on a high-speed port
      {"9 " + host + " 2 3\n", EINVAL},             // high speed on a super-speed port
      {"1 " + std::to_string(pipeWrite.get()) + " 2 3\n", EINVAL},
      {"1 " + std::to_string(unconnected.get()) + " 2 3\n", EINVAL},
      {"1 " + std::to_string(datagrams.get()) + " 2 3\n", EINVAL},
      {"1 9999 2 3\n", EINVAL},                     // no such descriptor
      {"5 " + host + " 2 3\n", EBUSY},
  };
  for (const auto& attach : cases) {
    EXPECT_EQ(writeFile(simulator->controllerDirectory() + "/attach", attach.line), attach.error)
        << attach.line;
  }
  // No refused line may leave a port marked, and the refused attach to port 5 must not free it.
  for (const VhciPort& port : simulator->ports()) EXPECT_EQ(port.used, port.port == 5);
  // Refused lines are recorded as well: the attach of port 5 and the 13 cases make 14.
  EXPECT_EQ(simulator->attachRequests().size(), 1 + std::size(cases));
}

bool readsEndOfStream(const SimFd& socket) {
  pollfd readable{socket.get(), POLLIN, 0};
  // Waits for the end, since it need not have arrived yet; poll takes the limit as an int of
  // milliseconds.
  if (poll(&readable, 1, static_cast<int>(std::chrono::milliseconds(kPatience).count())) != 1) {
    return false;
  }
  char byte;
  // recv returns 0 only when the peer has ended the stream; a waiting byte would give 1 and an
  // error -1, and both count as no end.
  return recv(socket.get(), &byte, 1, MSG_DONTWAIT) == 0;
}

TEST(VhciSimulatorTest, DetachFreesThePortAndEndsTheConnection) {
  MOUNT_SIMULATOR_OR_SKIP(simulator, withOptions(1, false, false));
  SocketPair pair = makeSocketPair();
  ASSERT_EQ(attachLine(*simulator, 2, pair.host.get(), 0x10002, 2), 0);
  { const SimFd attachersCopy(std::move(pair.host)); }  // it goes, as after a real attach

  const std::string detach = simulator->controllerDirectory() + "/detach";
  // Neither a word nor a negative number is a port, and each must be refused without touching port
  // 2.
  EXPECT_EQ(writeFile(detach, "x\n"), EINVAL);
  EXPECT_EQ(writeFile(detach, "-1\n"), EINVAL);
  EXPECT_EQ(writeFile(detach, "3\n"), EINVAL);  // free
  EXPECT_EQ(writeFile(detach, "2\n"), 0);
  // This test's copy of the host end is already closed, so the end shows that the simulator has
  // let go of its own.
  EXPECT_TRUE(readsEndOfStream(pair.device));
  EXPECT_FALSE(simulator->ports().at(2).used);
  EXPECT_NE(readFile(simulator->controllerDirectory() + "/status")
                .find("hs  0002 004 000 00000000 000000 0-0\n"),
            std::string::npos);
  // The port is free by now, so a second detach is refused just like the one of port 3.
  EXPECT_EQ(writeFile(detach, "2\n"), EINVAL);
}

TEST(VhciSimulatorTest, DetachThroughTheApiActsAsTheFile) {
  MOUNT_SIMULATOR_OR_SKIP(simulator, withOptions(1, false, false));
  SocketPair pair = makeSocketPair();
  ASSERT_EQ(attachLine(*simulator, 9, pair.host.get(), 7, 5), 0);
  EXPECT_TRUE(simulator->waitForPort(9, true, kPatience));
  // The call returns the error number itself, 0 or EINVAL, the same values that writing the file
  // gave in the test above.
  EXPECT_EQ(simulator->detach(9), 0);
  EXPECT_TRUE(simulator->waitForPort(9, false, kPatience));
  // pair.host is still open here, so closing the simulator's own descriptor would not end the
  // stream: the connection itself has to be shut down. The unload test below relies on the same.
  EXPECT_TRUE(readsEndOfStream(pair.device));
  EXPECT_EQ(simulator->detach(9), EINVAL);
}

TEST(VhciSimulatorTest, UnloadRemovesTheFilesAndDetaches) {
  MOUNT_SIMULATOR_OR_SKIP(simulator, withOptions(1, false, false));
  const std::string directory = simulator->controllerDirectory();
  SocketPair pair = makeSocketPair();
  ASSERT_EQ(attachLine(*simulator, 1, pair.host.get(), 3, 3), 0);
  simulator->unload();
  EXPECT_TRUE(readsEndOfStream(pair.device));
  EXPECT_TRUE(directoryEntries(directory).empty());
  struct stat attributes {};
  // Looks the file up by its path as well, since directoryEntries cannot tell an empty directory
  // from one it failed to open. ENOENT means that the name is gone, not merely out of reach.
  EXPECT_NE(stat((directory + "/status").c_str(), &attributes), 0);
  EXPECT_EQ(errno, ENOENT);
  simulator->load();
  // The four are attach, detach, nports and status, as for one controller above.
  EXPECT_EQ(directoryEntries(directory).size(), 4u);
  // A port attached before the unload must not come back with the load.
  EXPECT_FALSE(simulator->ports().at(1).used);
}

TEST(VhciSimulatorTest, StartsUnloadedWhenAsked) {
  VhciSimOptions options;
  options.loaded = false;
  MOUNT_SIMULATOR_OR_SKIP(simulator, options);
  // The controller's directory can be asked for before the first load; its files appear only with
  // it.
  EXPECT_TRUE(directoryEntries(simulator->controllerDirectory()).empty());
  simulator->load();
  EXPECT_EQ(readFile(simulator->controllerDirectory() + "/nports"), "16\n");
}

TEST(VhciSimulatorTest, MountNamespaceComparison) {
  // The text returned names the problem, and an empty one means that mounting may go on. Two equal
  // names are a problem, and so is a name that could not be found on either side: not knowing
  // counts as shared.
  EXPECT_NE(sharedMountNamespaceProblem("mnt:[1]", "mnt:[1]"), "");
  EXPECT_EQ(sharedMountNamespaceProblem("mnt:[2]", "mnt:[1]"), "");
  EXPECT_NE(sharedMountNamespaceProblem("", "mnt:[1]"), "");
  EXPECT_NE(sharedMountNamespaceProblem("mnt:[2]", ""), "");
}

// A child that joins the reference namespace (the machine's, seen from the private one) is
// refused, while this process, in its private namespace, is not. Nothing mounts here.
TEST(VhciSimulatorTest, RefusesInTheReferenceNamespace) {
  if (std::getenv("RMXU_PRIVATE_SYSFS") == nullptr) {
    GTEST_SKIP() << "needs the private namespaces of in_private_sysfs.sh";
  }
  EXPECT_EQ(mountNamespaceProblem(), "");
  const std::string reference = referenceMountNamespace();
  ASSERT_NE(reference, "");
  // Were the two the same, the search below could stop at a parent in this process's own namespace
  // and prove nothing.
  ASSERT_NE(reference, mountNamespaceOf(getpid()));
  pid_t holder = 0;
  // Walks up through the parents to the first process that is still in the reference namespace.
  // When a status file cannot be read the parent stays 0, which ends the loop, as reaching process
  // 1 does.
  for (pid_t pid = getppid(); pid > 1 && holder == 0;) {
    if (mountNamespaceOf(pid) == reference) holder = pid;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    pid_t parent = 0;
    for (std::string line; std::getline(status, line);) {
      // The number starts after the five characters of "PPid:"; stol skips the white space before
      // it.
      if (line.rfind("PPid:", 0) == 0) parent = static_cast<pid_t>(std::stol(line.substr(5)));
    }
    pid = parent;
  }
  ASSERT_NE(holder, 0);
  // Opened before the fork, so the child inherits the descriptor and has only to join.
  const int namespaceFd = open(("/proc/" + std::to_string(holder) + "/ns/mnt").c_str(), O_RDONLY);
  ASSERT_GE(namespaceFd, 0);
  // The child joins the namespace instead of this process, which has to stay in its private one
  // for the other tests.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Some runtimes (ThreadSanitizer's) start a thread in the child too; the mount namespace
    // can only change for a thread with its own filesystem context.
    if (unshare(CLONE_FS) != 0 || setns(namespaceFd, CLONE_NEWNS) != 0) _exit(2);
    // The exit code carries the result: 0 when the problem was reported, 1 when it was not. _exit
    // leaves out the exit handlers and buffered output that the child has copied from the test
    // program.
    _exit(mountNamespaceProblem().empty() ? 1 : 0);
  }
  close(namespaceFd);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (waitpid(child, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not refused, 2: setns failed";
}

}  // namespace
