// The whole system as it runs on a user's machine: the real headless daemon, asked through the
// real command-line client (the state a case waits for, straight on its socket), links hubs
// that are hub simulators in this process, uses their devices on the controller stand-in
// mounted by this process, and finds hubs through the multicast DNS responder. The simulators'
// knobs let each case misbehave on one outside interface at a time and check that the daemon
// keeps serving.
//
// The test process is the daemon's subreaper, so the daemon, once its starter has ended, is a
// child of the test and its exit status is seen here. It runs in a PID namespace of its own
// (reaping_init first), so that nothing outlives a failed run, and in the network namespace
// of in_network_namespace.sh, whose veth pair carries the multicast; elsewhere it is skipped.
// The daemon's standard error is /dev/null: under AddressSanitizer its reports go to files
// that every case checks at its end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "testbed/hubsim/HubSimulator.h"
#include "testbed/hubsim/SimCertificates.h"
#include "testbed/hubsim/SimCodec.h"
#include "testbed/hubsim/SimDemoHub.h"
#include "testbed/hubsim/SimMessageTypes.h"
#include "testbed/mdnsresponder/MdnsResponder.h"
#include "testbed/support/TempDir.h"
#include "testbed/vhcisim/VhciSimulator.h"
#include "testbed/vhcisim/VhciTransfer.h"
#include "tests/e2e/RawCommandSocket.h"
#include "tests/support/ChildProcesses.h"
#include "tests/support/ScopedEnv.h"

namespace {

using namespace std::chrono_literals;
using namespace e2e;
using Clock = std::chrono::steady_clock;

constexpr auto kStepLimit = kChildLimit;
constexpr const char* kClientId = "e2e-whole-system";
constexpr const char* kDemoDevice = "Demo Hub.1001";
constexpr std::uint32_t kDemoAddress = 1001;
constexpr const char* kClientCertificateFile = "rmxu_client_cert.pem";

std::string lastLine(const std::string& text) {
  std::string trimmed = text;
  while (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
  const auto start = trimmed.rfind('\n');
  return start == std::string::npos ? trimmed : trimmed.substr(start + 1);
}

bool hasLine(const std::string& text, const std::string& line) {
  std::istringstream lines(text);
  for (std::string each; std::getline(lines, each);) {
    if (each == line) return true;
  }
  return false;
}

std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

HubSimulator::Options demoHubOptions(const std::string& name, const std::string& serial) {
  HubSimulator::Options options;
  options.tls = true;
  options.hub = simdemo::demoHub();
  options.hub.loginAck.serverName = name;
  options.hub.loginAck.serverSerial = serial;
  return options;
}

bool hubGotMessage(const HubSimulator& hub, std::uint8_t type, std::uint32_t address) {
  for (const SimMessage& message : hub.received()) {
    if (message.type() == type && message.address() == address) return true;
  }
  return false;
}

// The controller stand-in for the whole run, as a loaded module would be; the run is skipped
// where it cannot be mounted safely or multicast has no private network.
class Stage : public testing::Environment {
 public:
  void SetUp() override {
    if (!std::getenv("RMXU_PRIVATE_NET") || !std::getenv("RMXU_PRIVATE_TMP")) {
      std::fprintf(stderr, "skipped: run through tests/support/in_network_namespace.sh\n");
      std::exit(77);
    }
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
      std::fprintf(stderr, "skipped: no /dev/fuse for the controller stand-in\n");
      std::exit(77);
    }
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    controller = std::make_unique<VhciSimulator>();
    std::string error;
    ASSERT_TRUE(controller->mount(error)) << error;
  }
  void TearDown() override { controller.reset(); }

  static std::unique_ptr<VhciSimulator> controller;
};

std::unique_ptr<VhciSimulator> Stage::controller;

const testing::Environment* const stage = testing::AddGlobalTestEnvironment(new Stage);

class WholeSystem : public testing::Test {
 protected:
  // A client certificate like the daemon's own (CN=CN, serial 5) waits in the settings folder,
  // so that the first link does not make one: a 4096-bit key takes the daemon seconds of CPU,
  // and only the case of a user's first run is about that key.
  void SetUp() override {
    const std::string folder = homePath() + "/.Remoxa";
    std::filesystem::create_directories(folder);
    const SimCertificate& client = SimCertificates::shared().client;
    const std::string pem = client.keyPem + client.certificatePem;
    const int file = open((folder + "/" + kClientCertificateFile).c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    ASSERT_GE(file, 0);
    ASSERT_EQ(write(file, pem.data(), pem.size()), static_cast<ssize_t>(pem.size()));
    ASSERT_EQ(close(file), 0);
  }
  std::string clientCertificatePath() const {
    return homePath() + "/.Remoxa/" + kClientCertificateFile;
  }

  void TearDown() override {
    if (daemon != 0) {
      kill(daemon, SIGKILL);
      reap(daemon);
    }
    hubs.clear();
    for (const auto& report : std::filesystem::directory_iterator(sanitizerDirectory())) {
      ADD_FAILURE() << "sanitizer report " << report.path() << ":\n" << readFile(report.path());
    }
  }

  // The daemon as a user starts it, on this case's HOME; with autofind off unless told.
  void startDaemon(bool autofind = false) {
    std::vector<std::string> arguments{RMXU_HEADLESS_PROGRAM, "-l", logPath()};
    if (!autofind) arguments.push_back("-e");
    const ProgramRun start = runProgram(arguments);
    ASSERT_EQ(start.status, 0) << start.output << daemonLog();
    EXPECT_EQ(start.output, "");
    // A starter's helper that has ended may have been handed over to this process too.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    const std::vector<pid_t> started = children();
    ASSERT_EQ(started.size(), 1u);
    daemon = started.front();
  }

  // Asked through the command-line client: its answer without the final line feed.
  std::string ask(const std::string& request, int expectedStatus = 0) {
    ProgramRun run = runProgram({RMXU_HEADLESS_PROGRAM, "-t", request});
    EXPECT_EQ(run.status, expectedStatus) << request << ": " << run.output;
    while (!run.output.empty() && run.output.back() == '\n') run.output.pop_back();
    return run.output;
  }
  // Asked straight on the command socket, for the state a case waits for: a poll that started
  // the client each time would take the cores from the daemon it waits for. Every request
  // that acts, and every answer a case checks once, still goes through the client.
  static std::string query(const std::string& request) {
    std::string answer = exchangeRaw(request + "\x04").answer;
    while (!answer.empty() && answer.back() == '\n') answer.pop_back();
    return answer;
  }
  static bool answerHasLine(const std::string& request, const std::string& line) {
    return hasLine(query(request), line);
  }
  void expectServing() { EXPECT_EQ(ask("VERSION"), version); }

  HubSimulator& addHub(const std::string& name, const std::string& serial) {
    hubs.push_back(std::make_unique<HubSimulator>(demoHubOptions(name, serial)));
    return *hubs.back();
  }
  static std::string hubAddress(const HubSimulator& hub) {
    return "127.0.0.1:" + std::to_string(hub.port());
  }
  void linkHub(const HubSimulator& hub, const std::string& name) {
    EXPECT_EQ(ask("KNOWN HUB ADD," + hubAddress(hub)), "OK");
    EXPECT_TRUE(waitUntil([&] { return listShows(name + ".1001"); })) << ask("LIST");
  }
  // The daemon started on this case's HOME, named, and linked to a demo hub.
  HubSimulator& startWithDemoHub() {
    HubSimulator& hub = addHub("Demo Hub", "DEMO-0001");
    startDaemon();
    version = ask("VERSION");
    EXPECT_EQ(ask(std::string("SET CLIENTID,") + kClientId), "OK");
    linkHub(hub, "Demo Hub");
    return hub;
  }

  // A line of LIST names the item; with an ending, the line ends with it after the name.
  static bool listShows(const std::string& qualifiedName, const std::string& ending = "") {
    const std::string list = query("LIST");
    const std::string wanted = "(" + qualifiedName + ")" + ending;
    std::istringstream lines(list);
    for (std::string line; std::getline(lines, line);) {
      const bool ends = line.size() >= wanted.size() &&
                        line.compare(line.size() - wanted.size(), wanted.size(), wanted) == 0;
      if (ending.empty() ? line.find(wanted) != std::string::npos : ends) return true;
    }
    return false;
  }

  static std::vector<VhciPort> usedPorts() {
    std::vector<VhciPort> used;
    for (const VhciPort& port : Stage::controller->ports()) {
      if (port.used) used.push_back(port);
    }
    return used;
  }
  static bool portUsed(int number) {
    for (const VhciPort& port : usedPorts()) {
      if (static_cast<int>(port.port) == number) return true;
    }
    return false;
  }
  // The port that the device took on the stand-in, once one more is in use than `before`;
  // -1 when none came within the bound.
  static int newPort(const std::vector<VhciPort>& before) {
    int found = -1;
    EXPECT_TRUE(waitUntil([&] {
      for (const VhciPort& port : usedPorts()) {
        bool known = false;
        for (const VhciPort& old : before) known = known || old.port == port.port;
        if (!known) found = static_cast<int>(port.port);
      }
      return found >= 0;
    })) << "no new port in use on the stand-in";
    return found;
  }
  // Connected through the client; the stand-in's port that it took, or -1.
  int connectDevice(const std::string& device) {
    const auto before = usedPorts();
    EXPECT_EQ(ask("CONNECT DEVICE," + device), "OK");
    return newPort(before);
  }
  // The stand-in's port under the device's USB path as the daemon reports it; -1 when the
  // device is not on the controller within the bound.
  int portOfDevice(const std::string& device) {
    int found = -1;
    EXPECT_TRUE(waitUntil([&] {
      std::istringstream lines(query("DEVICE INFO," + device));
      const std::string field = "USB PATH: ";
      for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, field.size(), field) != 0) continue;
        for (const VhciPort& port : usedPorts()) {
          if (port.busId == line.substr(field.size())) found = static_cast<int>(port.port);
        }
      }
      return found >= 0;
    })) << device
        << " is not on the controller";
    return found;
  }
  static void expectTransfers(int port) {
    VhciBulkOptions burst;
    burst.bytes = 1 << 20;
    burst.chunk = 65536;
    burst.inFlight = 4;
    const VhciBulkReport report =
        Stage::controller->bulkLoopback(static_cast<unsigned>(port), burst, kStepLimit);
    EXPECT_TRUE(report.completed) << report.error;
    EXPECT_EQ(report.bytesOut, burst.bytes);
    EXPECT_EQ(report.bytesIn, burst.bytes);
    EXPECT_EQ(report.errors, 0u);
  }

  // A burst of 64 KiB transfers at a set pace on its own thread, so that the test can act
  // while it is under way.
  static std::future<VhciBulkReport> startPacedBurst(int port, std::size_t bytes,
                                                     std::size_t inFlight,
                                                     std::size_t bytesPerSecond) {
    VhciBulkOptions burst;
    burst.bytes = bytes;
    burst.chunk = 65536;
    burst.inFlight = inFlight;
    burst.bytesPerSecond = bytesPerSecond;
    return std::async(std::launch::async, [port, burst] {
      return Stage::controller->bulkLoopback(static_cast<unsigned>(port), burst, 2 * kStepLimit);
    });
  }

  // The daemon has ended with status 0 within the bound, its log closed by the orderly exit's
  // line.
  void expectOrderlyEnd() {
    ASSERT_NE(daemon, 0);
    const int status = reap(daemon);
    daemon = 0;
    EXPECT_EQ(status, 0);
    const std::string log = daemonLog();
    const std::string last = lastLine(log);
    const std::string farewell = "Remoxa service stopping.";
    EXPECT_TRUE(last.size() >= farewell.size() &&
                last.compare(last.size() - farewell.size(), farewell.size(), farewell) == 0)
        << "last log line: " << last;
  }
  void stopDaemon() {
    EXPECT_EQ(ask("STOP"), "OK");
    expectOrderlyEnd();
  }

  std::string logPath() const { return std::string(work.file("engine.log").utf8_str()); }
  std::string daemonLog() const { return readFile(logPath()); }
  std::string homePath() const { return std::string(home.path().utf8_str()); }
  std::string sanitizerDirectory() const {
    const std::string directory = std::string(work.file("sanitizer").utf8_str());
    std::filesystem::create_directories(directory);
    return directory;
  }

  // The variable's options with the daemon's (and the client's) reports sent to files here.
  std::string reportsToFiles(const char* variable) {
    const char* options = std::getenv(variable);
    const std::string kept = options && *options ? std::string(options) + ":" : "";
    return kept + "log_path=" + sanitizerDirectory() + "/report";
  }

  TempDir work;
  TempDir home;
  const ScopedEnv homeVariable{"HOME", home.path().utf8_str()};
  const ScopedEnv addressReports{"ASAN_OPTIONS", reportsToFiles("ASAN_OPTIONS").c_str()};
  const ScopedEnv undefinedReports{"UBSAN_OPTIONS", reportsToFiles("UBSAN_OPTIONS").c_str()};
  std::vector<std::unique_ptr<HubSimulator>> hubs;
  pid_t daemon = 0;
  std::string version;
};

// The demo's road, on a user's first run: the daemon makes its own client key for the link.
// CONNECT DEVICE answers OK only when the hub has granted the device, which then sits on the
// stand-in and carries transfers; DISCONNECT DEVICE gives both back.
TEST_F(WholeSystem, DeviceUsedAndReleasedThroughTheClient) {
  const std::string readyCertificate = readFile(clientCertificatePath());
  ASSERT_EQ(unlink(clientCertificatePath().c_str()), 0);
  HubSimulator& hub = startWithDemoHub();
  const std::string made = readFile(clientCertificatePath());
  EXPECT_EQ(made.rfind("-----BEGIN RSA PRIVATE KEY-----\n", 0), 0u) << made;
  EXPECT_NE(made, readyCertificate);
  const auto before = usedPorts();
  ASSERT_EQ(ask(std::string("CONNECT DEVICE,") + kDemoDevice), "OK");
  // At the moment of the answer, not eventually: both the hub and the daemon hold it in use.
  EXPECT_EQ(hub.hubReport().usb.count(kDemoAddress), 1u);
  EXPECT_TRUE(listShows(kDemoDevice, " (In-use by you)")) << ask("LIST");
  const int port = newPort(before);
  ASSERT_GE(port, 0);
  EXPECT_TRUE(waitUntil(
      [&] { return answerHasLine(std::string("DEVICE INFO,") + kDemoDevice, "IN USE BY: YOU"); }));
  expectTransfers(port);

  EXPECT_EQ(ask(std::string("DISCONNECT DEVICE,") + kDemoDevice), "OK");
  EXPECT_TRUE(waitUntil([&] { return !portUsed(port); })) << "the port stays in use";
  EXPECT_TRUE(hubGotMessage(hub, simtype::kDeviceUnbind, kDemoAddress));
  EXPECT_TRUE(listShows(kDemoDevice, " ")) << ask("LIST");
  stopDaemon();
}

// A hub that defers the bind while someone else holds the device: CONNECT DEVICE waits, and
// answers OK only after the hub has reported the device free and granted the bind that follows.
TEST_F(WholeSystem, ConnectWaitsForTheHubsGrant) {
  HubSimulator::Options options = demoHubOptions("Demo Hub", "DEMO-0001");
  options.hub.devices.front().bindResults = {-6, 1};
  hubs.push_back(std::make_unique<HubSimulator>(options));
  HubSimulator& hub = *hubs.back();
  startDaemon();
  EXPECT_EQ(ask(std::string("SET CLIENTID,") + kClientId), "OK");
  linkHub(hub, "Demo Hub");
  const auto before = usedPorts();

  auto connect = std::async(std::launch::async, [&] {
    return runProgram({RMXU_HEADLESS_PROGRAM, "-t", std::string("CONNECT DEVICE,") + kDemoDevice});
  });
  ASSERT_TRUE(hub.expectMessage(simtype::kDeviceBind, kStepLimit)) << "no bind at the hub";
  EXPECT_EQ(connect.wait_for(1s), std::future_status::timeout) << "answered before the grant";
  EXPECT_EQ(usedPorts().size(), before.size()) << "a port in use before the grant";
  ASSERT_TRUE(hub.reportDeviceFree(kDemoAddress));
  ASSERT_EQ(connect.wait_for(kStepLimit), std::future_status::ready) << "no answer after the grant";
  const ProgramRun answer = connect.get();
  EXPECT_EQ(answer.status, 0);
  EXPECT_EQ(answer.output, "OK\n");
  EXPECT_EQ(hub.hubReport().usb.count(kDemoAddress), 1u);
  EXPECT_GE(newPort(before), 0);
  stopDaemon();
}

// A message that the daemon cannot read, in a frame that it can: the message is dropped and
// the link with its device goes on.
TEST_F(WholeSystem, MalformedHubMessagesAreDropped) {
  HubSimulator& hub = startWithDemoHub();
  const int port = connectDevice(kDemoDevice);
  ASSERT_GE(port, 0);
  const std::vector<std::vector<std::uint8_t>> malformed{
      // A device report cut far short of its layout.
      simcodec::buildMessage(simtype::kDeviceInfo, kDemoAddress, {1, 2, 3}),
      // A group report with no payload at all.
      simcodec::buildMessage(simtype::kGroupInfo, 1, {}),
      // A type no client knows.
      simcodec::buildMessage(simtype::kUnknown, kDemoAddress, std::vector<std::uint8_t>(40, 0xA5)),
      // A bulk answer for a request that was never made.
      simcodec::buildMessage(simtype::kBulkIntAck, kDemoAddress, {0xFF}, 0x7FFFFFFF),
  };
  for (const auto& message : malformed) {
    SCOPED_TRACE("message type " + std::to_string(message[0]));
    ASSERT_TRUE(hub.sendMessage(message));
    expectServing();
    EXPECT_FALSE(hub.clientClosed(200ms)) << "the link closed";
  }
  EXPECT_TRUE(portUsed(port));
  expectTransfers(port);
  EXPECT_TRUE(listShows(kDemoDevice, " (In-use by you)")) << ask("LIST");
  stopDaemon();
}

// A frame that cannot be read ends that hub's link alone: its devices leave the controller
// and come back by their rule after REFRESH HUBS, while a device on another hub carries its
// transfer on through it all.
TEST_F(WholeSystem, MalformedFrameClosesOnlyThatHubsLink) {
  HubSimulator& broken = startWithDemoHub();
  HubSimulator& healthy = addHub("Second Hub", "SECOND-0001");
  linkHub(healthy, "Second Hub");
  EXPECT_EQ(ask("AUTOCONNECT GROUP,Demo Hub.1"), "OK");
  const int brokenPort = portOfDevice(kDemoDevice);
  const int healthyPort = connectDevice("Second Hub.1001");
  ASSERT_GE(brokenPort, 0);
  ASSERT_GE(healthyPort, 0);

  // Long enough to span the bad frame and the close of its link.
  constexpr std::size_t kSteadyBytes = std::size_t{8} << 20;
  auto burst = startPacedBurst(healthyPort, kSteadyBytes, 4, std::size_t{2} << 20);
  EXPECT_TRUE(healthy.waitForHub(kStepLimit, [](const SimHubReport& report) {
    const auto device = report.usb.find(kDemoAddress);
    return device != report.usb.end() && device->second.bulkOutTotal > 0;
  })) << "no transfer reached the second hub";

  // A raw frame whose message is shorter than a message header.
  ASSERT_TRUE(broken.sendRawBytes({0, 0, 0, 0, 5, 0, 0, 0, 1, 2, 3, 4, 5}));
  EXPECT_TRUE(broken.clientClosed(kStepLimit)) << "the link with the bad frame stays open";
  EXPECT_TRUE(waitUntil([&] { return !portUsed(brokenPort); })) << "its device stays attached";
  expectServing();
  EXPECT_FALSE(healthy.clientClosed(0ms)) << "the other hub's link closed too";

  ASSERT_EQ(burst.wait_for(2 * kStepLimit), std::future_status::ready) << "the transfer hangs";
  const VhciBulkReport report = burst.get();
  EXPECT_TRUE(report.completed) << report.error;
  EXPECT_EQ(report.bytesIn, kSteadyBytes);
  EXPECT_EQ(report.errors, 0u);
  EXPECT_TRUE(listShows("Second Hub.1001", " (In-use by you)")) << ask("LIST");

  // The lookup that REFRESH HUBS starts may come before the close has been dealt with; the
  // one after it links the hub again.
  EXPECT_TRUE(waitUntil([&] {
    EXPECT_EQ(ask("REFRESH HUBS"), "OK");
    return waitUntil([&] { return listShows("Demo Hub.1", " (In-use by you)"); }, 2s);
  })) << ask("LIST");
  const int back = portOfDevice(kDemoDevice);
  ASSERT_GE(back, 0);
  expectTransfers(back);
  stopDaemon();
}

// A usbip request that no kernel would send ends that device's stream alone: the other
// device goes on carrying transfers and the daemon goes on serving.
TEST_F(WholeSystem, MalformedUsbipRequestEndsOnlyThatDevicesStream) {
  HubSimulator& hub = startWithDemoHub();
  HubSimulator& other = addHub("Second Hub", "SECOND-0001");
  linkHub(other, "Second Hub");
  const int bad = connectDevice(kDemoDevice);
  const int good = connectDevice("Second Hub.1001");
  ASSERT_GE(bad, 0);
  ASSERT_GE(good, 0);

  VhciRequest impossible;
  impossible.direction = vhciwire::kDirectionIn;
  impossible.ep = 1;
  // A buffer of 2 GiB less one byte: far past anything a hub link carries.
  impossible.inLength = 0x7FFFFFFF;
  std::string error;
  const auto completion =
      Stage::controller->transfer(static_cast<unsigned>(bad), impossible, kStepLimit, error);
  EXPECT_TRUE(!completion || completion->status != 0) << "an impossible request succeeded";
  expectServing();
  EXPECT_FALSE(hub.clientClosed(0ms)) << "the hub's link closed for one device's stream";
  EXPECT_TRUE(waitUntil([&] { return !portUsed(bad); })) << "the bad stream's port stays in use";
  bool ended = false;
  for (const VhciPort& port : Stage::controller->ports()) {
    if (static_cast<int>(port.port) == bad) ended = port.streamEnded;
  }
  EXPECT_TRUE(ended) << "the daemon did not end the device's stream";
  EXPECT_TRUE(portUsed(good));
  expectTransfers(good);
  stopDaemon();
}

// Raw requests on the command socket: those that no client should send are refused or dropped
// one by one, and the daemon goes on answering, its device in use.
TEST_F(WholeSystem, MalformedCommandsLeaveTheDaemonServing) {
  startWithDemoHub();
  const int port = connectDevice(kDemoDevice);
  ASSERT_GE(port, 0);
  struct Case {
    const char* what;
    std::string bytes;
    const char* answer;  // nullptr: the connection ends without one
  };
  const std::vector<Case> cases{
      {"an unknown word", std::string("NO SUCH WORD\x04", 13), "ERROR: Unknown IPC request"},
      {"invalid UTF-8", std::string("\xFF\xFE\xC0VERSION\x04", 11),
       "ERROR: Invalid request: not UTF-8 text"},
      // An answer ends where the connection closes: the empty one is the close alone, as a
      // script reading the socket takes it.
      {"a setting without a value", "CONFIG_READ_STRING,/General/NoSuchKey\x04", ""},
      {"no end byte", "VERSION", nullptr},
      {"over 1 MiB without an end", std::string((std::size_t{1} << 20) + 4096, 'A'), nullptr},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.what);
    const RawExchange exchange = exchangeRaw(each.bytes);
    EXPECT_TRUE(exchange.ended) << "the daemon kept the connection open";
    EXPECT_EQ(exchange.answer, each.answer ? each.answer : "");
    expectServing();
  }
  EXPECT_TRUE(portUsed(port));
  expectTransfers(port);
  stopDaemon();
}

// Local names, rules and known hubs live in the settings, and the hub's certificate in its pin:
// a new daemon on the same HOME has them all, and links the same hub under that pin.
TEST_F(WholeSystem, RestartKeepsSettingsNamesRulesAndPin) {
  HubSimulator& hub = startWithDemoHub();
  EXPECT_EQ(ask(std::string("DEVICE NAME,") + kDemoDevice + ",Stick One"), "OK");
  EXPECT_EQ(ask("AUTOCONNECT GROUP,Demo Hub.1"), "OK");
  EXPECT_TRUE(waitUntil([&] { return listShows("Demo Hub.1", " (In-use by you)"); }))
      << ask("LIST");
  EXPECT_TRUE(answerHasLine("CERTIFICATE LIST", "DEMO-0001.pem")) << ask("CERTIFICATE LIST");
  const std::string pinPath = homePath() + "/.Remoxa/rmxucerts/DEMO-0001.pem";
  const std::string pin = readFile(pinPath);
  ASSERT_NE(pin, "");
  stopDaemon();
  EXPECT_TRUE(hub.clientClosed(kStepLimit));

  startDaemon();
  EXPECT_TRUE(answerHasLine("KNOWN HUB LIST", hubAddress(hub))) << ask("KNOWN HUB LIST");
  EXPECT_TRUE(answerHasLine(
      "LIST", " Remoxa Manager version 3.1.39.4 Client ID: " + std::string(kClientId)))
      << ask("LIST");
  // The group comes back in use by its rule, the device under its local name.
  const auto restored = [&] {
    const std::string list = query("LIST");
    return hasLine(list, "*   Bench (Demo Hub.1) (In-use by you)") &&
           list.find("\"Stick One\" (Demo Hub.1001)") != std::string::npos;
  };
  EXPECT_TRUE(waitUntil(restored)) << ask("LIST");
  EXPECT_TRUE(answerHasLine("CERTIFICATE LIST", "DEMO-0001.pem")) << ask("CERTIFICATE LIST");
  EXPECT_EQ(readFile(pinPath), pin);
  stopDaemon();
}

// A hub's link reset in the middle of a transfer: the transfer's requests end at once rather
// than wait for a hub that is gone, the device leaves the controller, and at the next refresh
// tick the link comes back and the rule takes the group again.
TEST_F(WholeSystem, LinkResetMidTransferAndTheRuleTakesTheGroupBack) {
  HubSimulator& hub = startWithDemoHub();
  EXPECT_EQ(ask("AUTOCONNECT GROUP,Demo Hub.1"), "OK");
  EXPECT_TRUE(waitUntil([&] { return listShows("Demo Hub.1", " (In-use by you)"); }))
      << ask("LIST");
  const int port = portOfDevice(kDemoDevice);
  ASSERT_GE(port, 0);

  // Slow enough to be under way at the reset, whatever the build.
  auto burst = startPacedBurst(port, std::size_t{64} << 20, 8, std::size_t{4} << 20);
  EXPECT_TRUE(hub.waitForHub(kStepLimit, [](const SimHubReport& report) {
    const auto device = report.usb.find(kDemoAddress);
    return device != report.usb.end() && device->second.bulkOutTotal > 0;
  })) << "no transfer reached the hub";
  hub.closeAbruptly();
  const auto resetAt = Clock::now();
  ASSERT_EQ(burst.wait_for(kStepLimit), std::future_status::ready) << "the transfer hangs";
  const VhciBulkReport report = burst.get();
  EXPECT_FALSE(report.completed);
  EXPECT_LT(Clock::now() - resetAt, 10s) << "the transfer's requests waited for the gone hub";
  EXPECT_TRUE(waitUntil([&] { return !portUsed(port); })) << "the device stays attached";
  expectServing();

  // The refresh tick comes every 30 s.
  EXPECT_TRUE(waitUntil([&] { return listShows("Demo Hub.1", " (In-use by you)"); }, 75s))
      << ask("LIST");
  const int again = portOfDevice(kDemoDevice);
  ASSERT_GE(again, 0);
  expectTransfers(again);
  stopDaemon();
}

// SIGTERM takes the same road out as STOP: each device leaves the controller before its hub
// sees the link close, and the log ends with the service's farewell.
class OrderlyExit : public WholeSystem, public testing::WithParamInterface<const char*> {};

TEST_P(OrderlyExit, DevicesLeaveTheControllerBeforeTheLinksClose) {
  HubSimulator& hub = startWithDemoHub();
  const int port = connectDevice(kDemoDevice);
  ASSERT_GE(port, 0);
  if (std::string(GetParam()) == "SIGTERM") {
    ASSERT_EQ(kill(daemon, SIGTERM), 0);
  } else {
    EXPECT_EQ(ask("STOP"), "OK");
  }
  bool closed = false;
  bool attachedAtClose = false;
  waitUntil([&] {
    // The link first: a port seen in use after the close was in use at the close.
    closed = hub.clientClosed(0ms);
    attachedAtClose = closed && portUsed(port);
    return closed;
  });
  EXPECT_TRUE(closed) << "the hub's link stays open";
  EXPECT_FALSE(attachedAtClose) << "the link closed while the device was still on the controller";
  expectOrderlyEnd();
  EXPECT_FALSE(portUsed(port));
}

INSTANTIATE_TEST_SUITE_P(WholeSystem, OrderlyExit, testing::Values("STOP", "SIGTERM"));

// A discovery answer that cannot be read is dropped; the hub announced properly afterwards is
// found.
TEST_F(WholeSystem, MalformedDiscoveryAnswerIsDropped) {
  HubSimulator& hub = addHub("Demo Hub", "DEMO-0001");
  MdnsResponderOptions announcement;
  // The daemon asks through rmxu0, the multicast route; the answers come from the other end.
  announcement.interfaceName = "rmxu1";
  announcement.hubs = {{"Demo Hub", "demo-hub", hub.port(), "DEMO-0001", {"127.0.0.1"}, {}}};
  MdnsResponderOptions garbled = announcement;
  // A response header that promises one answer, and a name cut off in its first label.
  garbled.malformedAnswer = {0, 0, 0x84, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0x3F, '_', 'r', 'e'};
  auto responder = std::make_unique<MdnsResponder>(garbled);
  startDaemon(true);
  version = ask("VERSION");
  EXPECT_EQ(ask(std::string("SET CLIENTID,") + kClientId), "OK");
  bool answered = false;
  const auto deadline = Clock::now() + kStepLimit;
  while (!answered && Clock::now() < deadline) {
    const auto query = responder->nextQuery(1s);
    answered = query && query->answersSent > 0;
  }
  ASSERT_TRUE(answered) << "the daemon asked nothing that the responder answered";
  expectServing();

  responder = std::make_unique<MdnsResponder>(announcement);
  EXPECT_EQ(ask("REFRESH HUBS"), "OK");
  const std::string announced = " Demo Hub (demo-hub.local.:" + std::to_string(hub.port()) + ")";
  EXPECT_TRUE(waitUntil([&] { return answerHasLine("LIST", announced); })) << ask("LIST");
  EXPECT_TRUE(listShows(kDemoDevice, " ")) << ask("LIST");
  stopDaemon();
}

// Bytes that are not UTF-8 text (a value beyond U+10FFFF, a lead byte past F4, a surrogate, an
// overlong form) in a hub's name or a device's product read as the empty text: nothing the
// daemon writes from them can come out empty. After each hub, LIST still lists every hub, the
// plain one beside it too, the field shows empty, and the log keeps the record that names the
// device. A request that holds such bytes is refused, on the socket and by the client. (Such a
// serial has a case of its own below: the hub is refused.)
TEST_F(WholeSystem, TextThatIsNotUtf8ReadsAsEmptyAndLosesNothing) {
  const HubSimulator& plain = startWithDemoHub();
  const std::string plainLine = " Demo Hub (" + hubAddress(plain) + ")";
  const struct {
    const char* what;
    std::string bytes;
  } sequences[] = {{"beyond U+10FFFF", "\xF4\x90\x80\x80"},
                   {"lead byte F7", "\xF7\xBF\xBF\xBF"},
                   {"a surrogate", "\xED\xA0\x80"},
                   {"overlong", "\xC0\x80"}};
  enum class Field { Name, Product };
  int number = 0;
  for (const auto& sequence : sequences) {
    for (const Field field : {Field::Name, Field::Product}) {
      const std::string tag = std::to_string(number++);
      const std::string bad = "x" + sequence.bytes + "y";
      std::string name = "Case " + tag;
      HubSimulator::Options options = demoHubOptions(name, "CASE-" + tag);
      if (field == Field::Name) options.hub.loginAck.serverName = bad;
      if (field == Field::Product) {
        options.hub.devices.front().info.product = bad;
        // Refused as blocked: the daemon logs the refusal with the device's product.
        options.hub.devices.front().bindResults = {-9};
      }
      hubs.push_back(std::make_unique<HubSimulator>(options));
      const HubSimulator& hub = *hubs.back();
      SCOPED_TRACE(std::string(sequence.what) + " in the hub's " +
                   (field == Field::Name ? "name" : "product"));
      if (field == Field::Name) name.clear();
      // A hub without a name shows the blank before its address all the same.
      const std::string hubLine = " " + name + " (" + hubAddress(hub) + ")";
      EXPECT_EQ(ask("KNOWN HUB ADD," + hubAddress(hub)), "OK");
      EXPECT_TRUE(waitUntil([&] {
        const std::string list = query("LIST");
        return hasLine(list, hubLine) && hasLine(list, plainLine) &&
               list.find("(Demo Hub.1001)") != std::string::npos;
      })) << ask("LIST");
      if (field == Field::Product) {
        const std::string device = name + ".1001";
        EXPECT_TRUE(waitUntil([&] { return answerHasLine("DEVICE INFO," + device, "PRODUCT: "); }))
            << ask("DEVICE INFO," + device);
        const std::size_t refusals = countOf(daemonLog(), "Device  in group 1 temporarily blocked");
        runProgram({RMXU_HEADLESS_PROGRAM, "-t", "CONNECT DEVICE," + device});
        EXPECT_TRUE(waitUntil([&] {
          return countOf(daemonLog(), "Device  in group 1 temporarily blocked") == refusals + 1;
        })) << "the record of the refusal is not in the log";
      }
      EXPECT_EQ(ask("KNOWN HUB REMOVE," + hubAddress(hub)), "OK");
      EXPECT_TRUE(waitUntil([&] { return !hasLine(query("LIST"), hubLine); })) << ask("LIST");
      hubs.pop_back();
    }
    // The request goes as raw bytes onto the socket, and through the client as an argument.
    const std::string request = "CONFIG_WRITE_STRING,/General/Note,x" + sequence.bytes + "y";
    EXPECT_EQ(exchangeRaw(request + "\x04").answer, "ERROR: Invalid request: not UTF-8 text");
    const ProgramRun run = runProgram({RMXU_HEADLESS_PROGRAM, "-t", request});
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_EQ(ask("CONFIG_READ_STRING,/General/Note"), "");
  }
  expectServing();
  stopDaemon();
}

// Pins are kept by serial, and a serial that is not UTF-8 text reads as empty: two different
// hubs with such serials would share one pin, the first taking it and the second refused as a
// hub that changed its certificate. Each is refused instead, with a record that names it by
// its address, before it is logged in; no pin is written for either, and the plain hub keeps
// its own.
TEST_F(WholeSystem, HubWhoseSerialIsNotUtf8IsRefusedAndPinsNothing) {
  startWithDemoHub();
  const SimCertificates& certificates = SimCertificates::shared();
  const struct {
    const char* what;
    std::string serial;
    const SimCertificate& certificate;
  } unpinnable[] = {{"beyond U+10FFFF", "\xF4\x90\x80\x80", certificates.selfSigned},
                    {"a surrogate", "\xED\xA0\x80", certificates.otherKey}};
  const std::string unnamedPin = homePath() + "/.Remoxa/rmxucerts/.pem";
  int number = 0;
  for (const auto& hubCase : unpinnable) {
    SCOPED_TRACE(std::string(hubCase.what) + " as the hub's serial");
    HubSimulator::Options options =
        demoHubOptions("Unpinnable " + std::to_string(number++), hubCase.serial);
    options.certificate = hubCase.certificate;
    hubs.push_back(std::make_unique<HubSimulator>(options));
    HubSimulator& hub = *hubs.back();
    const std::string refusal =
        "Invalid certificate provided by server " + hubAddress(hub) +
        ". (Hub gave no usable serial, so its certificate cannot be pinned)";
    EXPECT_EQ(ask("KNOWN HUB ADD," + hubAddress(hub)), "OK");
    EXPECT_TRUE(waitUntil([&] { return daemonLog().find(refusal) != std::string::npos; }))
        << "no refusal naming the hub in the log:\n"
        << daemonLog();
    EXPECT_TRUE(hub.clientClosed(kStepLimit));
    EXPECT_FALSE(hubGotMessage(hub, simtype::kLoginDone, 0)) << "the hub was logged in";
    EXPECT_FALSE(std::filesystem::exists(unnamedPin));
    EXPECT_EQ(ask("KNOWN HUB REMOVE," + hubAddress(hub)), "OK");
  }
  EXPECT_EQ(ask("CERTIFICATE LIST"), "DEMO-0001.pem");
  EXPECT_TRUE(listShows(kDemoDevice)) << ask("LIST");
  stopDaemon();
}

}  // namespace
