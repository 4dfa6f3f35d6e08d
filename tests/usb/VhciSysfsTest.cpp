// The virtual host controller's files, laid out in a scratch directory as the kernel writes
// them: the status text parser, the port count, the free-port search with and without the
// rotation through the status files, the attach and detach requests, and the bus id search.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "testbed/support/TempDir.h"
#include "tests/hub/CapturingLog.h"
#include "usb/VhciStatusText.h"
#include "usb/VhciSysfs.h"

namespace {

namespace fs = std::filesystem;

// The parser reads status 4 as free; 6 stands here for a port in use. The helpers below only
// compare with 4, so a row with another status is written out like a used one.
constexpr int kUsedStatus = 6;
// Looked for in the captured log to tell a search that used up its line budget from one that
// simply ran out of status lines. It has to match the wording that VhciSysfs logs.
constexpr char kNoMorePorts[] =
    "There are no more available free ports. Try disconnecting an existing device";

// One port line as the kernel writes it.
struct PortRow {
  // Written only in the layout with the hub column; the other layout leaves it out, so the same
  // rows can serve both.
  const char* hub;
  int port;
  int status;
  // Printed as eight hexadecimal digits, so 0x20 becomes 00000020 in the status text.
  unsigned devid;
  const char* busId;
};

PortRow freePort(const char* hub, int port) { return {hub, port, 4, 0, "0-0"}; }
PortRow usedPort(const char* hub, int port, unsigned devid = 0x20, const char* busId = "1-1") {
  return {hub, port, kUsedStatus, devid, busId};
}

std::string statusHeader(VhciStatusLayout layout) {
  return layout == VhciStatusLayout::WithHub ? "hub port sta spd dev      sockfd local_busid\n"
                                             : "port sta spd dev      socket local_busid\n";
}

// Speed and socket are not part of the row but follow from its status: zeros for a free port, 3
// and 11 for any other. The free port 1 of hub hs becomes "hs  0001 004 000 00000000 000000 0-0".
// The fixed field widths give free and used lines the same length, which the tests of the read
// limit count on.
std::string statusLine(VhciStatusLayout layout, const PortRow& row) {
  char line[128];
  const int speed = row.status == 4 ? 0 : 3;
  const int socket = row.status == 4 ? 0 : 11;
  if (layout == VhciStatusLayout::WithHub) {
    std::snprintf(line, sizeof line, "%s  %04d %03d %03d %08x %06d %s\n", row.hub, row.port,
                  row.status, speed, row.devid, socket, row.busId);
  } else {
    std::snprintf(line, sizeof line, "%04d %03d %03d %08x %06d %s\n", row.port, row.status, speed,
                  row.devid, socket, row.busId);
  }
  return line;
}

std::string statusText(VhciStatusLayout layout, const std::vector<PortRow>& rows) {
  std::string text = statusHeader(layout);
  for (const PortRow& row : rows) text += statusLine(layout, row);
  return text;
}

// Ports first..last of the hub, all used except the one at freeIndex (counted from first).
std::vector<PortRow> hubPorts(const char* hub, int first, int last, int freeIndex = -1) {
  std::vector<PortRow> rows;
  for (int port = first; port <= last; ++port) {
    // The default freeIndex of -1 never equals port - first, which starts at 0, so every port is
    // used then. With first 8 and freeIndex 0 it is port 8 that is free.
    rows.push_back(port - first == freeIndex ? freePort(hub, port) : usedPort(hub, port));
  }
  return rows;
}

std::string layoutName(VhciStatusLayout layout) {
  return layout == VhciStatusLayout::WithHub ? "with hub" : "without hub";
}

// Puts the errno value into the expected log text as a number, so the cases can name the constant
// instead of its value.
std::string errorText(const char* before, int error, const char* after) {
  return before + std::to_string(error) + after;
}

// Gives each test a scratch directory of its own and fresh walk positions. The positions belong to
// the class VhciSysfs and not to one object, so without the resets a search in one test would
// start where an earlier test left off.
class VhciSysfsFiles : public ::testing::Test {
 protected:
  void SetUp() override { VhciSysfs::resetWalkPositions(); }
  void TearDown() override { VhciSysfs::resetWalkPositions(); }

  // A controller of a kernel with that status layout: 5.10 or 4.12.
  std::unique_ptr<VhciSysfs> controller(VhciStatusLayout layout, int nports, bool walk) {
    const bool withHub = layout == VhciStatusLayout::WithHub;
    // The status layout is not passed on its own: it follows from the kernel version, and so does
    // the directory, which is vhci_hcd.0 for 5.10 and vhci_hcd for 4.12.
    auto sysfs = std::make_unique<VhciSysfs>(scratch.path().utf8_string(), withHub ? 5 : 4,
                                             withHub ? 10 : 12);
    // The file helpers create no directories, and a stream that cannot open its file would drop
    // the text without a word.
    fs::create_directories(sysfs->controllerDirectory());
    sysfs->setPortCount(nports);
    sysfs->setWalkStatus(walk);
    return sysfs;
  }

  static void writeFile(const std::string& path, const std::string& text) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement
    // and the next search reads the whole text.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
  static std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }
  static void writeStatus(const VhciSysfs& sysfs, int index, const std::string& text) {
    // The first file has no number: index 0 is "status", index 1 is "status.1".
    const std::string suffix = index == 0 ? "" : "." + std::to_string(index);
    writeFile(sysfs.controllerDirectory() + "/status" + suffix, text);
  }

  TempDir scratch;
};

}  // namespace

// The first line is skipped as a header whatever it says, so a text of just a header, or an empty
// one, yields no port lines. Fields past the seventh, like "extra" below, are ignored.
TEST(VhciStatusText, PortLinesSplitIntoTheirFieldsInBothLayouts) {
  struct Case {
    const char* text;
    VhciStatusLayout layout;
    std::vector<std::vector<std::string>> lines;  // hub, port, status, speed, devid, socket, bus
  };
  const Case cases[] = {
      {"hub port sta spd dev      sockfd local_busid\n"
       "hs  0000 004 000 00000000 000000 0-0\n"
       "ss  0008 006 005 00000005 000012 3-1\n",
       VhciStatusLayout::WithHub,
       {{"hs", "0000", "004", "000", "00000000", "000000", "0-0"},
        {"ss", "0008", "006", "005", "00000005", "000012", "3-1"}}},
      {"port sta spd dev      socket local_busid\n"
       "0002 006 003 000000fe 000011 2-4\n",
       VhciStatusLayout::WithoutHub,
       {{"", "0002", "006", "003", "000000fe", "000011", "2-4"}}},
      // Runs of blanks and tabs are one separator; a last line may lack its newline; lines of
      // blanks are no port lines.
      {"header\n  hs \t 0001   004  000 0 0 0-0 extra\n   \n\nhs 2 4 0 0 0 0-0",
       VhciStatusLayout::WithHub,
       {{"hs", "0001", "004", "000", "0", "0", "0-0"}, {"hs", "2", "4", "0", "0", "0", "0-0"}}},
      // Missing fields are empty.
      {"header\nhs 0003\n0004\n",
       VhciStatusLayout::WithHub,
       {{"hs", "0003", "", "", "", "", ""}, {"0004", "", "", "", "", "", ""}}},
      {"header only, no newline", VhciStatusLayout::WithHub, {}},
      {"", VhciStatusLayout::WithoutHub, {}},
      {"header\n", VhciStatusLayout::WithoutHub, {}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.text);
    const std::vector<VhciPortLine> lines = parseVhciStatus(test.text, test.layout);
    ASSERT_EQ(lines.size(), test.lines.size());
    for (std::size_t index = 0; index < lines.size(); ++index) {
      const VhciPortLine& line = lines[index];
      // The fields are compared as text, so "0008" must keep its leading zeros; turning them into
      // numbers is left to the accessors tested next. Without the hub column the hub stays empty
      // and the first field is the port.
      EXPECT_EQ((std::vector<std::string>{line.hub, line.port, line.status, line.speed, line.devid,
                                          line.socket, line.busId}),
                test.lines[index]);
    }
  }
}

TEST(VhciStatusText, FieldsReadAsNumbersOnlyWhenTheyAreWholeNumbers) {
  struct Case {
    const char* port;
    const char* status;
    const char* devid;
    std::optional<int> portNumber;
    bool free;
    std::optional<std::uint32_t> deviceId;
  };
  // Port is decimal and devid hexadecimal without a prefix. "99999999999" does not fit an int and
  // "100000000" needs 33 bits, so both give no number rather than a shortened one. A port is free
  // only if its whole status reads as 4: "004" is, while "04x" and "0x4" are not.
  const Case cases[] = {
      {"0005", "004", "000000fe", 5, true, 0xFEu},
      {"12", "4", "FFFFFFFF", 12, true, 0xFFFFFFFFu},
      {"0000", "006", "00000005", 0, false, 5u},
      {"", "", "", std::nullopt, false, std::nullopt},
      {"-1", "-4", "-5", std::nullopt, false, std::nullopt},
      {"7x", "04x", "zz", std::nullopt, false, std::nullopt},
      {"99999999999", "0x4", "100000000", std::nullopt, false, std::nullopt},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(test.port) + " " + test.status + " " + test.devid);
    VhciPortLine line;
    line.port = test.port;
    line.status = test.status;
    line.devid = test.devid;
    EXPECT_EQ(line.portNumber(), test.portNumber);
    EXPECT_EQ(line.isFree(), test.free);
    EXPECT_EQ(line.deviceId(), test.deviceId);
  }
}

TEST(VhciStatusText, OnlyTheFirst2048BytesAreReadAndACutLastLineIsDropped) {
  const std::string header = statusHeader(VhciStatusLayout::WithHub);
  const std::string line = statusLine(VhciStatusLayout::WithHub, freePort("hs", 1));
  std::string text = header;
  while (text.size() < kVhciStatusReadLimit + 100) text += line;
  const std::size_t wholeLines = (kVhciStatusReadLimit - header.size()) / line.size();
  // If the limit fell exactly between two lines, no line would be cut and the count below would
  // prove nothing about dropping one.
  ASSERT_NE((kVhciStatusReadLimit - header.size()) % line.size(), 0u);
  EXPECT_EQ(parseVhciStatus(text, VhciStatusLayout::WithHub).size(), wholeLines);
  // A short text keeps an unterminated last line: nothing was cut.
  EXPECT_EQ(parseVhciStatus("h\nhs 1 4", VhciStatusLayout::WithHub).size(), 1u);
}

TEST(VhciSysfsPaths, TheControllerDirectoryFollowsTheKernelVersion) {
  struct Case {
    int major;
    int minor;
    bool fourThirteenOrLater;
  };
  // 3.19 has a minor above 13 and 5.0 one below it, so a check that looks at the minor alone fails
  // on both.
  const Case cases[] = {{3, 19, false}, {4, 12, false}, {4, 13, true},
                        {4, 20, true},  {5, 0, true},   {6, 1, true}};
  for (const Case& test : cases) {
    SCOPED_TRACE(std::to_string(test.major) + "." + std::to_string(test.minor));
    EXPECT_EQ(VhciSysfs::isFourThirteenOrLater(test.major, test.minor), test.fourThirteenOrLater);
    const VhciSysfs sysfs("/base", test.major, test.minor);
    EXPECT_EQ(sysfs.controllerDirectory(),
              test.fourThirteenOrLater ? "/base/vhci_hcd.0" : "/base/vhci_hcd");
  }
  EXPECT_EQ(VhciSysfs(VhciSysfs::kPlatformDirectory, 5, 4).controllerDirectory(),
            "/sys/devices/platform/vhci_hcd.0");
}

TEST_F(VhciSysfsFiles, ThePortCountIsTheLeadingDecimalNumber) {
  struct Case {
    std::optional<std::string> content;  // no file when empty
    int count;
  };
  // The last row has sixteen zeros ahead of 12345, so its first 18 bytes end in 12, and that is
  // the count.
  const Case cases[] = {
      {"16\n", 16},
      {"4\n", 4},
      {"8", 8},
      {std::nullopt, 0},
      {"", 0},
      {"many\n", 0},
      {"-3\n", 0},
      // Only 18 bytes are read.
      {"000000000000000012345\n", 12},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.content.value_or("(missing)"));
    const auto sysfs = controller(VhciStatusLayout::WithHub, 0, false);
    const std::string path = sysfs->controllerDirectory() + "/nports";
    // All cases share the scratch directory; without this the case of the missing file would read
    // the number left by the case before it.
    fs::remove(path);
    if (test.content) writeFile(path, *test.content);
    EXPECT_EQ(sysfs->readPortCount(), test.count);
  }
}

TEST_F(VhciSysfsFiles, ASearchExaminesAtMostThePortCountButAtLeastEightLines) {
  struct Case {
    std::optional<std::string> nports;
    int freeLine;
    int port;
  };
  const Case cases[] = {
      {"16\n", 12, 12}, {"16\n", 15, 15},     {"16\n", 16, -1},      {"4\n", 7, 7},
      {"4\n", 8, -1},   {std::nullopt, 7, 7}, {std::nullopt, 8, -1},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.nports.value_or("(missing)") + " free line " + std::to_string(test.freeLine));
    CapturingLog log;
    const auto sysfs = controller(VhciStatusLayout::WithHub, 0, false);
    const std::string path = sysfs->controllerDirectory() + "/nports";
    fs::remove(path);
    if (test.nports) writeFile(path, *test.nports);
    // The controller was built with a count of 0; the number read from the file takes effect
    // through this call.
    sysfs->setPortCount(sysfs->readPortCount());
    // Twenty lines are more than the largest budget of 16, so it is the budget and not the end of
    // the file that stops a failing search.
    writeStatus(*sysfs, 0,
                statusText(VhciStatusLayout::WithHub, hubPorts("hs", 0, 19, test.freeLine)));
    EXPECT_EQ(sysfs->usbip_vhci_get_free_port(3), test.port);
    EXPECT_EQ(log.contains(kNoMorePorts), test.port == -1);
  }
}

TEST_F(VhciSysfsFiles, EachSpeedTakesAPortOfItsHub) {
  // Port 2 is the only free one of hub hs, and port 8 is the first of hub ss. Speed codes 1 to 4
  // must therefore give 2, and codes 5 and 6 must give 8.
  std::vector<PortRow> rows = hubPorts("hs", 0, 7, 2);
  for (const PortRow& row : hubPorts("ss", 8, 15, 0)) rows.push_back(row);
  struct Case {
    VhciStatusLayout layout;
    std::uint32_t speedCode;
    int port;
  };
  // Without the hub column every free port serves every speed.
  const Case cases[] = {
      {VhciStatusLayout::WithHub, 1, 2},    {VhciStatusLayout::WithHub, 2, 2},
      {VhciStatusLayout::WithHub, 3, 2},    {VhciStatusLayout::WithHub, 4, 2},
      {VhciStatusLayout::WithHub, 5, 8},    {VhciStatusLayout::WithHub, 6, 8},
      {VhciStatusLayout::WithoutHub, 1, 2}, {VhciStatusLayout::WithoutHub, 3, 2},
      {VhciStatusLayout::WithoutHub, 5, 2},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(layoutName(test.layout) + " speed " + std::to_string(test.speedCode));
    const auto sysfs = controller(test.layout, 16, false);
    writeStatus(*sysfs, 0, statusText(test.layout, rows));
    EXPECT_EQ(sysfs->usbip_vhci_get_free_port(test.speedCode), test.port);
  }
}

TEST_F(VhciSysfsFiles, TheWalkHandsPortsOutInRotationPerSpeedClass) {
  std::vector<PortRow> rows;
  for (int port = 0; port <= 7; ++port) rows.push_back(freePort("hs", port));
  for (int port = 8; port <= 15; ++port) rows.push_back(freePort("ss", port));
  struct Case {
    bool walk;
    std::vector<std::uint32_t> speedCodes;
    std::vector<int> ports;
  };
  // The status file stays as it is between searches: port 0 is free again for the second.
  const Case cases[] = {
      {true, {3, 3, 5, 1, 5}, {0, 1, 8, 2, 9}},
      {false, {3, 3, 5, 1, 5}, {0, 0, 8, 0, 8}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.walk ? "walk on" : "walk off");
    // SetUp runs once for the test and not for each case, so the positions have to be cleared here
    // as well.
    VhciSysfs::resetWalkPositions();
    const auto sysfs = controller(VhciStatusLayout::WithHub, 16, test.walk);
    writeStatus(*sysfs, 0, statusText(VhciStatusLayout::WithHub, rows));
    std::vector<int> ports;
    for (std::uint32_t speedCode : test.speedCodes) {
      ports.push_back(sysfs->usbip_vhci_get_free_port(speedCode));
    }
    EXPECT_EQ(ports, test.ports);
  }
}

TEST_F(VhciSysfsFiles, TheWalkGoesOnThroughTheStatusFilesAndWrapsToTheFirst) {
  for (VhciStatusLayout layout : {VhciStatusLayout::WithHub, VhciStatusLayout::WithoutHub}) {
    SCOPED_TRACE(layoutName(layout));
    VhciSysfs::resetWalkPositions();
    const auto sysfs = controller(layout, 8, true);
    writeStatus(*sysfs, 0,
                statusText(layout, {freePort("hs", 0), usedPort("hs", 1), freePort("hs", 2)}));
    writeStatus(*sysfs, 1, statusText(layout, {freePort("hs", 3), usedPort("hs", 4)}));
    writeStatus(*sysfs, 2, statusText(layout, {freePort("hs", 5)}));
    std::vector<int> ports;
    for (int search = 0; search < 6; ++search) ports.push_back(sysfs->usbip_vhci_get_free_port(2));
    // Ports 0 and 2 come from status, 3 from status.1 and 5 from status.2. There is no status.3,
    // so the fifth search starts over at port 0; the missing file ends the round and is no error.
    EXPECT_EQ(ports, (std::vector<int>{0, 2, 3, 5, 0, 2}));

    // Without the walk a search goes on to the next file only when the first has no free port.
    const auto lowest = controller(layout, 8, false);
    // Both controllers work on the same directory, as the path follows from the scratch directory
    // and the version. Only the first file is replaced here, so status.1 still offers port 3.
    writeStatus(*lowest, 0, statusText(layout, {usedPort("hs", 0), usedPort("hs", 1)}));
    EXPECT_EQ(lowest->usbip_vhci_get_free_port(2), 3);
    // Nothing is remembered without the walk, so the same port comes back as long as the file
    // still shows it free.
    EXPECT_EQ(lowest->usbip_vhci_get_free_port(2), 3);
  }
}

TEST_F(VhciSysfsFiles, WithEveryPortInUseTheWalkSpendsItsBudgetAndSaysSo) {
  struct Case {
    bool walk;
    bool noMoreLogged;
  };
  // The budget is 8 lines although the file has only 4. The walk wraps, reads them a second time
  // and reports that it ran out. Without the walk the search ends after the 4 lines with budget to
  // spare, so it returns -1 without that message.
  for (const Case& test : {Case{true, true}, Case{false, false}}) {
    SCOPED_TRACE(test.walk ? "walk on" : "walk off");
    CapturingLog log;
    const auto sysfs = controller(VhciStatusLayout::WithHub, 4, test.walk);
    writeStatus(*sysfs, 0, statusText(VhciStatusLayout::WithHub, hubPorts("hs", 0, 3)));
    EXPECT_EQ(sysfs->usbip_vhci_get_free_port(3), -1);
    EXPECT_EQ(log.contains(kNoMorePorts), test.noMoreLogged);
    // Running off the last status file is the normal end of a round, so the missing status.1 must
    // not be reported as if the kernel module were not loaded.
    EXPECT_FALSE(log.contains("determining port"));
  }
}

TEST_F(VhciSysfsFiles, TheWalkWrapsPastTheLastFileToAPortBeforeItsPosition) {
  // After port 1 is handed out the walk starts at line 3; the only free port is line 2 again.
  const auto sysfs = controller(VhciStatusLayout::WithHub, 4, true);
  writeStatus(*sysfs, 0, statusText(VhciStatusLayout::WithHub, hubPorts("hs", 0, 3, 1)));
  EXPECT_EQ(sysfs->usbip_vhci_get_free_port(3), 1);
  // This search reads ports 2 and 3, finds no status.1, and starts over with ports 0 and 1: four
  // lines, within the budget of eight.
  EXPECT_EQ(sysfs->usbip_vhci_get_free_port(3), 1);
}

// Lines are what a search spends its budget on, so files that hold only a header would let a walk
// go round without end. It has to notice that a round brought no port line and give up, and as the
// budget is not spent, the message about it must not appear.
TEST_F(VhciSysfsFiles, StatusFilesWithoutPortLinesEndTheWalk) {
  CapturingLog log;
  const auto sysfs = controller(VhciStatusLayout::WithHub, 8, true);
  writeStatus(*sysfs, 0, statusHeader(VhciStatusLayout::WithHub));
  writeStatus(*sysfs, 1, statusHeader(VhciStatusLayout::WithHub));
  EXPECT_EQ(sysfs->usbip_vhci_get_free_port(3), -1);
  EXPECT_FALSE(log.contains(kNoMorePorts));
}

TEST_F(VhciSysfsFiles, AMissingOrUnreadableStatusFileEndsTheSearch) {
  struct Case {
    bool walk;
    bool statusIsDirectory;
    bool secondIsDirectory;
    std::string logged;
  };
  const std::string missing =
      errorText("Error ", ENOENT, " determining port, make sure the usbip kernel module is loaded");
  // A directory in place of a status file can be opened for reading but fails with EISDIR when
  // read, which sets a failed read apart from a missing file. The number ending the message is the
  // index of the file: 0 for status, 1 for status.1.
  const Case cases[] = {
      {true, false, false, missing},
      {false, false, false, missing},
      {false, true, false, errorText("Error ", EISDIR, " reading free virtual ports 0")},
      {true, false, true, errorText("Error ", EISDIR, " reading free virtual ports 1")},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.logged);
    CapturingLog log;
    // Each case needs an empty controller directory; in the shared one the directories made by an
    // earlier case would still stand in place of the files.
    TempDir own;
    VhciSysfs sysfs(own.path().utf8_string(), 5, 10);
    fs::create_directories(sysfs.controllerDirectory());
    sysfs.setWalkStatus(test.walk);
    if (test.statusIsDirectory) fs::create_directory(sysfs.controllerDirectory() + "/status");
    if (test.secondIsDirectory) {
      // Both ports are in use, so the search has to go on to status.1 and meet the directory
      // there.
      writeStatus(sysfs, 0, statusText(VhciStatusLayout::WithHub, hubPorts("hs", 0, 1)));
      fs::create_directory(sysfs.controllerDirectory() + "/status.1");
    }
    EXPECT_EQ(sysfs.usbip_vhci_get_free_port(3), -1);
    EXPECT_TRUE(log.contains(test.logged));
  }
}

TEST_F(VhciSysfsFiles, PortsPastTheFirst2048BytesAreNotSeen) {
  const std::string header = "hub port sta spd dev sockfd local_busid";
  const std::size_t lineSize = statusLine(VhciStatusLayout::WithHub, usedPort("hs", 0)).size();
  // The header is padded so that the limit cuts one line right after its hub, port and status.
  const std::size_t visiblePart = std::string("hs  0000 004").size();
  // What is left for the header text and the whole lines: 2048 less the 12 visible bytes of the
  // cut line, the 39 of the header and its newline, which makes 1996.
  const std::size_t beforeCut = kVhciStatusReadLimit - visiblePart - header.size() - 1;
  const int cutLine = static_cast<int>(beforeCut / lineSize);
  const std::string paddedHeader = header + std::string(beforeCut % lineSize, ' ') + "\n";
  struct Case {
    int freeLine;
    int port;
  };
  // The line before the cut is still found. The cut line shows its status 004 within the limit,
  // yet it must not be handed out, because a line that was cut is dropped as a whole.
  for (const Case& test :
       {Case{cutLine - 1, cutLine - 1}, Case{cutLine, -1}, Case{cutLine + 3, -1}}) {
    SCOPED_TRACE(test.freeLine);
    // A port count of 200 is above the number of lines written, so the budget cannot end the
    // search before the read limit does.
    const auto sysfs = controller(VhciStatusLayout::WithHub, 200, false);
    std::string text = paddedHeader;
    for (const PortRow& row : hubPorts("hs", 0, cutLine + 10, test.freeLine))
      text += statusLine(VhciStatusLayout::WithHub, row);
    const PortRow cut =
        test.freeLine == cutLine ? freePort("hs", cutLine) : usedPort("hs", cutLine);
    // Makes sure that the limit really falls right behind the status; a change to the line format
    // would otherwise quietly turn this into another test.
    ASSERT_EQ(text.substr(kVhciStatusReadLimit - visiblePart, visiblePart),
              statusLine(VhciStatusLayout::WithHub, cut).substr(0, visiblePart));
    writeStatus(*sysfs, 0, text);
    EXPECT_EQ(sysfs->usbip_vhci_get_free_port(3), test.port);
  }
}

TEST_F(VhciSysfsFiles, AttachAndDetachWriteTheirRequestWhole) {
  const auto sysfs = controller(VhciStatusLayout::WithHub, 8, false);
  const std::string attach = sysfs->controllerDirectory() + "/attach";
  const std::string detach = sysfs->controllerDirectory() + "/detach";
  struct Case {
    std::function<int()> request;
    std::string file;
    std::string written;
  };
  // The request is port, socket, device id and speed, in decimal and parted by single blanks, with
  // no newline. The third row pins the signs: the socket prints as -1, while the device id
  // 0xFFFFFFFF prints as 4294967295.
  const Case cases[] = {
      {[&] { return sysfs->usbip_vhci_attach_device(3, 17, 4, 5); }, attach, "3 17 4 5"},
      {[&] { return sysfs->usbip_vhci_attach_device(0, 1023, 254, 1); }, attach, "0 1023 254 1"},
      {[&] { return sysfs->usbip_vhci_attach_device(255, -1, 0xFFFFFFFF, 3); }, attach,
       "255 -1 4294967295 3"},
      {[&] { return sysfs->usbip_vhci_detach_device(3); }, detach, "3"},
      {[&] { return sysfs->usbip_vhci_detach_device(15); }, detach, "15"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.written);
    CapturingLog log;
    // This text is longer than any of the requests, so bytes of it would remain behind the request
    // if the file were not emptied on opening.
    writeFile(test.file, "left from an earlier request");
    EXPECT_EQ(test.request(), 0);
    EXPECT_EQ(readFile(test.file), test.written);
    EXPECT_TRUE(log.texts().empty());
  }
}

TEST_F(VhciSysfsFiles, ARequestTheControllerCannotTakeIsLoggedAndFails) {
  const auto sysfs = controller(VhciStatusLayout::WithHub, 8, false);
  const std::string attach = sysfs->controllerDirectory() + "/attach";
  const std::string detach = sysfs->controllerDirectory() + "/detach";
  // A directory cannot be opened for writing; a missing file is not made; /dev/full refuses
  // what is written to it when the buffered request is handed over at the close.
  const auto makeDirectory = [](const std::string& path) { fs::create_directory(path); };
  const auto leaveMissing = [](const std::string&) {};
  // /dev/full opens without trouble and fails the write with ENOSPC, so the expected text says
  // "Error" and not "Open error".
  const auto refuseAtClose = [](const std::string& path) { fs::create_symlink("/dev/full", path); };
  struct Case {
    std::function<void(const std::string&)> prepare;
    bool attaching;
    std::string logged;
  };
  const Case cases[] = {
      {makeDirectory, true,
       errorText("Open error ", EISDIR, " while attaching device to the virtual host controller")},
      {leaveMissing, true,
       errorText("Open error ", ENOENT, " while attaching device to the virtual host controller")},
      {leaveMissing, false,
       errorText("Open error ", ENOENT, " when detaching device from virtual host controller")},
      {refuseAtClose, true,
       errorText("Error ", ENOSPC, " while attaching device to the virtual host controller")},
      {refuseAtClose, false,
       errorText("Error ", ENOSPC, " when detaching device from virtual host controller")},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.logged);
    CapturingLog log;
    const std::string& path = test.attaching ? attach : detach;
    // Clears what an earlier case left at this path. A symbolic link is removed itself, not its
    // target, so /dev/full is not touched.
    fs::remove_all(path);
    test.prepare(path);
    const int result = test.attaching ? sysfs->usbip_vhci_attach_device(1, 9, 4, 3)
                                      : sysfs->usbip_vhci_detach_device(1);
    EXPECT_EQ(result, -1);
    // The whole log is compared, so a failure must be reported exactly once.
    EXPECT_EQ(log.texts(), std::vector<wxString>{test.logged});
    fs::remove_all(path);
  }
  EXPECT_FALSE(fs::exists(attach));
}

TEST_F(VhciSysfsFiles, TheBusIdOfADeviceIsFoundInAnyStatusFile) {
  for (VhciStatusLayout layout : {VhciStatusLayout::WithHub, VhciStatusLayout::WithoutHub}) {
    SCOPED_TRACE(layoutName(layout));
    const auto sysfs = controller(layout, 8, false);
    // Behind the good lines come two malformed ones. They must neither match a device nor keep the
    // search from going on to status.1.
    writeStatus(*sysfs, 0,
                statusText(layout, {freePort("hs", 0), usedPort("hs", 1, 7, "2-1")}) +
                    "broken line\nhs 0009 006 000 zz\n");
    writeStatus(*sysfs, 1,
                statusText(layout, {usedPort("ss", 8, 5, "3-1"), usedPort("ss", 9, 6, "0-0")}));
    struct Case {
      std::uint32_t devid;
      std::string busId;
      bool notFoundLogged;
    };
    // Device 7 is in the first file, 5 and 6 are in the second. Device 6 has the bus id 0-0, which
    // is returned like any other and does not count as not found. Device 9 is in neither file,
    // which gives an empty string and the message.
    const Case cases[] = {{5, "3-1", false}, {7, "2-1", false}, {6, "0-0", false}, {9, "", true}};
    for (const Case& test : cases) {
      SCOPED_TRACE(test.devid);
      CapturingLog log;
      // The search goes by the first argument; 77 and 3 turn up in the message as the device and
      // connection numbers.
      EXPECT_EQ(sysfs->findBusId(test.devid, 77, 3), test.busId);
      EXPECT_EQ(log.contains("Device 77 connection 3 usb path not found"), test.notFoundLogged);
    }
  }
}

TEST_F(VhciSysfsFiles, TheBusIdSearchStopsAtAMissingOrUnreadableFirstFile) {
  struct Case {
    bool statusIsDirectory;
    std::string logged;
  };
  const Case cases[] = {
      {false, errorText("Error ", ENOENT,
                        " determining port, make sure the usbip kernel module is loaded")},
      {true, errorText("Error ", EISDIR, " reading virtual ports 0")},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.logged);
    CapturingLog log;
    TempDir own;
    VhciSysfs sysfs(own.path().utf8_string(), 4, 12);
    fs::create_directories(sysfs.controllerDirectory());
    if (test.statusIsDirectory) fs::create_directory(sysfs.controllerDirectory() + "/status");
    EXPECT_EQ(sysfs.findBusId(5, 77, 3), "");
    // Comparing the whole log also shows that the message about a usb path not found does not
    // follow the read error.
    EXPECT_EQ(log.texts(), std::vector<wxString>{test.logged});
  }
}
