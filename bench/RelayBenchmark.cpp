// bench_relay: what the USB relay and the daemon around it cost, as one table in one run.
//  1 bulk throughput, 64 KiB URBs, 16 in flight, random data: relay / bare loopback TLS
//  2 added latency of a 64-byte OUT then IN, one outstanding: relay minus the direct path, the
//    same stand-in and simulated hub joined by a one-thread pump over its own TLS link
//  3 URB rate of 64-byte URBs, 32 in flight over 8 devices of one hub link, and 1 in flight
//  4 head-of-line blocking: control p99 on one device while another of the link streams bulk,
//    minus the same with the link idle
//  5 LZ4: line 1 with compression at 384 bytes against off at both ends, random and text data
//  6 the daemon's memory with 1 hub and with 32 hubs of 4 devices, every device in use
//  7 LIST and GET FULL STATE latency through the command socket in that state
//  8 a daemon with 256 hubs of 8 devices, linked but none in use: the size of its full state
//    (past the 1 MiB of other answers; the desktop front end polls it once a second), GET FULL
//    STATE's latency and the daemon's memory
// Lines 1 to 5 run the relay in this process (the Linux driver and the hub links as the engine
// has them, the controller stand-in as the kernel); lines 6 to 8 run the real headless daemon
// against simulated hubs in this process. Every figure is the median of 5 runs. Lines 1 to 5
// run the relay and its baseline in turn, 5 pairs, and compare them pair by pair (a ratio, or
// for the added latency of lines 2 and 4 a difference), since the machine drifts over the
// minutes a line takes far more than within one pair; each prints the median pair with the
// lowest and the highest. --smoke runs each line once for about a second, to show that the
// benchmark works, not what it measures; --daemon runs lines 6 to 8 alone. Line 7 also
// prints the daemon's CPU time per request (all its threads, so its idle work counts too) and
// the size of the answer.
//
// It runs inside private network and mount namespaces (scripts/bench), since it mounts the
// stand-in over /sys/devices/platform; elsewhere it exits 77.
#include <sched.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <wx/init.h>
#include <wx/log.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <utility>

#include "bench/BenchStatistics.h"
#include "bench/BenchTable.h"
#include "bench/DirectPath.h"
#include "bench/HeadlessDaemon.h"
#include "bench/InterleavedPairs.h"
#include "bench/LoopbackEcho.h"
#include "bench/ProductCpu.h"
#include "bench/TlsLoopback.h"
#include "bench/UrbLoad.h"
#include "hub/TCPTransport.h"
#include "testbed/hubsim/HubSimulator.h"
#include "testbed/support/TempDir.h"
#include "tests/usb/RelayRig.h"

namespace {

using std::chrono::milliseconds;
using Figures = InterleavedPairs::Figures;
constexpr std::size_t kBulkSize = 64 * 1024;
constexpr std::size_t kBulkInFlight = 16;
constexpr std::size_t kSmallSize = 64;
constexpr std::size_t kDevicesOnLink = 8;
constexpr std::size_t kRateInFlight = 32;
constexpr std::size_t kDevicesPerHub = 4;
constexpr std::size_t kFleetHubs = 32;
constexpr std::size_t kManyHubs = 256;
constexpr std::size_t kDevicesPerManyHub = 8;
// The front end reads the full state once a second, and takes one of up to 16 MiB.
constexpr double kStatePollPeriodMs = 1000;
constexpr std::size_t kLongStateMaximum = 16 * 1048576;
// 8 high-speed ports per controller.
constexpr unsigned kFleetControllers = (kFleetHubs * kDevicesPerHub + 7) / 8;

struct Plan {
  int repetitions = 5;
  milliseconds runLength{1000};
  std::size_t controlSamples = 2000;
  std::size_t commandRequests = 1000;
  std::size_t fleetHubs = kFleetHubs;
  std::size_t manyHubs = kManyHubs;
  std::size_t stateRequests = 200;  // per run, of the many hubs' state
};

Plan smokePlan() {
  Plan plan;
  plan.repetitions = 1;
  plan.runLength = milliseconds(200);
  plan.controlSamples = 200;
  plan.commandRequests = 50;
  plan.fleetHubs = 2;
  plan.manyHubs = 4;
  plan.stateRequests = 20;
  return plan;
}

// The engine's threads on one half of the cores this process may use and the simulators' on
// the other, so that neither measures the other's work; threads take their creator's cores.
class CoreSplit {
 public:
  CoreSplit() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    std::vector<int> cores;
    for (int core = 0; core < CPU_SETSIZE; ++core) {
      if (CPU_ISSET(core, &allowed)) cores.push_back(core);
    }
    CPU_ZERO(&engine);
    CPU_ZERO(&simulators);
    split = cores.size() >= 4;
    for (std::size_t i = 0; i < cores.size(); ++i) {
      CPU_SET(cores[i], split && i >= cores.size() / 2 ? &simulators : &engine);
    }
    if (!split) simulators = engine;
  }
  void forEngine() const { sched_setaffinity(0, sizeof engine, &engine); }
  void forSimulators() const { sched_setaffinity(0, sizeof simulators, &simulators); }
  std::string describe() const {
    return split ? std::to_string(CPU_COUNT(&engine)) + " cores for the engine (" + list(engine) +
                       "), " + std::to_string(CPU_COUNT(&simulators)) + " for the simulators (" +
                       list(simulators) + ")"
                 : "engine and simulators sharing " + std::to_string(CPU_COUNT(&engine)) +
                       " cores (" + list(engine) + ")";
  }

 private:
  static std::string list(const cpu_set_t& cores) {
    std::string text;
    for (int core = 0; core < CPU_SETSIZE; ++core) {
      if (!CPU_ISSET(core, &cores)) continue;
      text += (text.empty() ? "" : ",") + std::to_string(core);
    }
    return text;
  }

  cpu_set_t engine;
  cpu_set_t simulators;
  bool split = false;
};

std::string machine() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  std::string model = "unknown CPU";
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("model name", 0) == 0) {
      model = line.substr(line.find(':') + 2);
      break;
    }
  }
  utsname system{};
  uname(&system);
  double load[3] = {};
  getloadavg(load, 3);
  return model + ", " + std::to_string(std::thread::hardware_concurrency()) + " cores, Linux " +
         system.release + ", load " + BenchTable::number(load[0], 1);
}

double megabytesPerSecond(const UrbLoad::Result& result) {
  return result.seconds > 0 ? static_cast<double>(result.payloadBytes) / 1e6 / result.seconds : 0;
}

double urbsPerSecond(const UrbLoad::Result& result) {
  return result.seconds > 0 ? static_cast<double>(result.urbs) / result.seconds : 0;
}

double roundTripsPerSecond(const LoopbackEcho::Result& result) {
  return result.seconds > 0 ? static_cast<double>(result.roundTrips) / result.seconds : 0;
}

// The lowest and the highest pair.
std::string rangeText(const InterleavedPairs::Summary& pairs, int decimals) {
  return "(" + BenchTable::number(pairs.lowest, decimals) + ".." +
         BenchTable::number(pairs.highest, decimals) + ")";
}

std::string ratioText(const InterleavedPairs::Summary& pairs) {
  return "ratio " + BenchTable::number(pairs.median, 2) + " " + rangeText(pairs, 2);
}

// Bytes the loopback interface sent, which in this private network namespace are the hub
// links' alone (the usbip sockets are local sockets): the ninth number of its /proc/net/dev
// line, as sysfs shows the interfaces of the namespace that mounted it.
std::size_t loopbackBytes() {
  std::ifstream file("/proc/self/net/dev");
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream numbers(line);
    std::string name;
    numbers >> name;
    if (name != "lo:") continue;
    std::size_t value = 0;
    for (int field = 0; field < 9; ++field) numbers >> value;
    return value;
  }
  return 0;
}

HubSimulator::Options loopbackHub(const std::string& serial, std::size_t devices) {
  HubSimulator::Options options;
  options.tls = true;
  options.keepMessages = false;
  options.hub.loginAck.serverSerial = serial;
  options.hub.loginAck.serverName = "Bench Hub " + serial;
  for (std::size_t i = 1; i <= devices; ++i) {
    SimHubOptions::Device device;
    device.info.address = static_cast<std::uint32_t>(i);
    device.info.product = "Loopback " + std::to_string(i);
    device.info.deviceSerial = serial + "-" + std::to_string(i);
    device.usb = SimUsbKnobs{};
    options.hub.devices.push_back(device);
  }
  return options;
}

// Two digits, so that the hubs' names sort as they were made.
std::string hubSerial(std::size_t number) {
  return (number < 10 ? "0" : "") + std::to_string(number);
}

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "bench_relay: %s\n", why.c_str());
  std::exit(1);
}

void check(const UrbLoad::Result& result) {
  if (result.failures != 0 || result.urbs == 0) {
    fail("relay traffic failed: " +
         (result.firstFailure.empty() ? "no URB completed" : result.firstFailure));
  }
}

class RelayLines {
 public:
  RelayLines(const Plan& planToUse, const CoreSplit& coresToUse, BenchTable& tableToFill)
      : plan(planToUse), cores(coresToUse), table(tableToFill) {}

  void run() {
    if (!rig.ready()) fail("cannot set up the relay: " + rig.why());
    rig.application().configWriteBool("/General/EncryptAll", true);
    cores.forSimulators();
    hub = std::make_unique<HubSimulator>(loopbackHub("A", kDevicesOnLink));
    cores.forEngine();
    if (!rig.connect(*hub, 1)) fail("the simulated hub was not linked");
    for (std::uint32_t address = 1; address <= kDevicesOnLink; ++address) {
      const auto port = rig.use(address, 1);
      if (!port) fail("device " + std::to_string(address) + " was not attached");
      ports.push_back(*port);
    }
    bulkThroughput();
    addedLatency();
    urbRate();
    headOfLineBlocking();
    compression();
  }

 private:
  UrbLoad::Result load(const UrbLoad::Options& options) {
    cores.forSimulators();
    UrbLoad::Result result = urbs.run(options, plan.runLength);
    cores.forEngine();
    check(result);
    return result;
  }
  UrbLoad::Options bulk(unsigned port, UrbLoad::Data data = UrbLoad::Data::Random) const {
    return {{port}, kBulkInFlight, kBulkSize, data};
  }

  // The relay's added time, pair by pair. A median pair whose baseline was the slower one is
  // no negative latency: the added time lies below what this test bed tells apart from its
  // own noise, which the row says in words and a note after the table explains; it meets a
  // goal that caps the added time.
  std::string addedText(const std::string& line, const std::string& measure,
                        const InterleavedPairs::Summary& added, int decimals) {
    if (added.median >= 0) {
      return "added " + BenchTable::number(added.median, decimals) + " " +
             rangeText(added, decimals);
    }
    table.note("line " + line + ", " + measure +
               ": the baseline was the slower one in the median pair, by " +
               BenchTable::number(-added.median, decimals) +
               " us: the test bed's noise exceeded the time the relay adds, which lies below what "
               "this run can measure");
    return "added below noise " + rangeText(added, decimals);
  }

  void bulkThroughput() {
    const InterleavedPairs pairs(
        plan.repetitions, [&] { return Figures{megabytesPerSecond(load(bulk(ports[0])))}; },
        [&] { return Figures{tlsLoopbackThroughput(kBulkSize, kBulkInFlight, plan.runLength)}; });
    const InterleavedPairs::Summary throughput = pairs.ratio(0);
    table.add({"1", "bulk 64 KiB x16 in flight, MB/s both ways",
               BenchTable::number(throughput.relay, 0), BenchTable::number(throughput.baseline, 0),
               ratioText(throughput), "relay/TLS >= 0.80", throughput.median >= 0.80});
  }

  std::unique_ptr<DirectPath> openDirectPath(const HubSimulator& directHub) {
    try {
      return std::make_unique<DirectPath>(rig.controller(), directHub.port(), 1);
    } catch (const std::runtime_error& error) {
      fail(error.what());
    }
  }

  // p50 and p99 of one URB, which is half of the OUT then IN pair each sample times.
  Figures perUrbLatency(unsigned port) {
    const Percentiles pair =
        percentiles(load({{port}, 1, kSmallSize, UrbLoad::Data::Random}).pairMicroseconds);
    return {pair.p50 / 2, pair.p99 / 2};
  }

  void addedLatency() {
    // The direct path has a hub of its own, since a simulator serves one client at a time.
    cores.forSimulators();
    HubSimulator directHub(loopbackHub("D", 1));
    cores.forEngine();
    const std::unique_ptr<DirectPath> direct = openDirectPath(directHub);
    const InterleavedPairs pairs(
        plan.repetitions, [&] { return perUrbLatency(ports[0]); },
        [&] { return perUrbLatency(direct->port()); });
    for (const auto& [index, name, goal, limit] :
         {std::tuple{std::size_t{0}, "p50", "added p50 <= 30 us", 30.0},
          std::tuple{std::size_t{1}, "p99", "added p99 <= 150 us", 150.0}}) {
      const InterleavedPairs::Summary added = pairs.difference(index);
      const std::string measure = std::string("latency per 64 B URB, ") + name + ", us";
      table.add({"2", measure, BenchTable::number(added.relay, 1),
                 BenchTable::number(added.baseline, 1), addedText("2", measure, added, 1), goal,
                 added.median <= limit});
    }
  }

  void urbRate() {
    std::vector<double> cpuPerUrb;
    const auto relay = [&] {
      const double cpuBefore = productCpuSeconds();
      const UrbLoad::Result many =
          load({ports, kRateInFlight / kDevicesOnLink, kSmallSize, UrbLoad::Data::Random});
      cpuPerUrb.push_back((productCpuSeconds() - cpuBefore) * 1e6 / static_cast<double>(many.urbs));
      const UrbLoad::Result one = load({{ports[0]}, 1, kSmallSize, UrbLoad::Data::Random});
      return Figures{urbsPerSecond(many), urbsPerSecond(one)};
    };
    const auto echoed = [&] {
      return Figures{roundTripsPerSecond(echo.run(kRateInFlight, plan.runLength)),
                     roundTripsPerSecond(echo.run(1, plan.runLength))};
    };
    const InterleavedPairs pairs(plan.repetitions, relay, echoed);
    const InterleavedPairs::Summary rate32 = pairs.ratio(0);
    table.add({"3", "64 B URBs, 32 in flight over 8 devices, URB/s",
               BenchTable::number(rate32.relay, 0), BenchTable::number(rate32.baseline, 0),
               ratioText(rate32), ">= 80000 URB/s", rate32.relay >= 80000});
    const double cpu = median(cpuPerUrb);
    table.add({"3", "engine CPU per 64 B URB, 32 in flight, us", BenchTable::number(cpu, 1), "", "",
               "<= 12 us", cpu <= 12});
    const InterleavedPairs::Summary rate1 = pairs.ratio(1);
    table.add({"3", "64 B URBs, 1 in flight, URB/s", BenchTable::number(rate1.relay, 0),
               BenchTable::number(rate1.baseline, 0), ratioText(rate1), "-", std::nullopt});
  }

  double controlP99() {
    return percentiles(controlRoundTrips(rig.controller(), ports[1], plan.controlSamples)).p99;
  }

  void headOfLineBlocking() {
    const auto besideBulk = [&] {
      cores.forSimulators();
      urbs.start(bulk(ports[0]));
      cores.forEngine();
      const double p99 = controlP99();
      check(urbs.stop());
      return Figures{p99};
    };
    const InterleavedPairs pairs(plan.repetitions, besideBulk,
                                 [&] { return Figures{controlP99()}; });
    const InterleavedPairs::Summary added = pairs.difference(0);
    const std::string measure = "control p99 beside bulk on the link, us";
    table.add({"4", measure, BenchTable::number(added.relay, 0),
               BenchTable::number(added.baseline, 0), addedText("4", measure, added, 0),
               "<= idle + 1000 us", added.median <= 1000});
  }

  // The device of a second hub whose link has compression off at both ends stands beside
  // device 1 of the first; one of the first hub's devices makes room on the controller.
  void compression() {
    if (!rig.release(kDevicesOnLink, 1, ports.back())) fail("device 8 was not released");
    rig.application().configWriteInt("/Transport/CompressionLimit", INT_MAX, true);
    HubSimulator::Options options = loopbackHub("B", 1);
    options.compressionLimit = UINT32_MAX;
    cores.forSimulators();
    HubSimulator uncompressed(options);
    cores.forEngine();
    const auto port = rig.connect(uncompressed, 2) ? rig.use(1, 2) : std::nullopt;
    if (!port) fail("the device of the hub without compression was not attached");
    for (const auto& [data, name] : {std::pair{UrbLoad::Data::Random, "random"},
                                     std::pair{UrbLoad::Data::Compressible, "text"}}) {
      // MB/s and the loopback's bytes per payload byte, which are the hub links' alone.
      const auto throughputAndWire = [&, data = data](unsigned target) {
        const std::size_t before = loopbackBytes();
        const UrbLoad::Result result = load(bulk(target, data));
        return Figures{megabytesPerSecond(result), static_cast<double>(loopbackBytes() - before) /
                                                       static_cast<double>(result.payloadBytes)};
      };
      const InterleavedPairs pairs(
          plan.repetitions, [&] { return throughputAndWire(ports[0]); },
          [&] { return throughputAndWire(*port); });
      const InterleavedPairs::Summary throughput = pairs.ratio(0);
      const InterleavedPairs::Summary wire = pairs.ratio(1);
      const bool random = data == UrbLoad::Data::Random;
      table.add({"5", std::string("LZ4 on/off, ") + name + " data, MB/s",
                 BenchTable::number(throughput.relay, 0),
                 BenchTable::number(throughput.baseline, 0), ratioText(throughput),
                 random ? "on/off >= 0.95" : "-",
                 random ? std::optional<bool>(throughput.median >= 0.95) : std::nullopt});
      table.add({"5", std::string("LZ4 on/off, ") + name + " data, wire B per payload B",
                 BenchTable::number(wire.relay, 3), BenchTable::number(wire.baseline, 3),
                 ratioText(wire), "-", std::nullopt});
    }
    rig.release(1, 2, *port);
  }

  const Plan& plan;
  const CoreSplit& cores;
  BenchTable& table;
  RelayRig rig;
  std::unique_ptr<HubSimulator> hub;
  std::vector<unsigned> ports;
  UrbLoad urbs{rig.controller()};
  LoopbackEcho echo;
};

class DaemonLines {
 public:
  DaemonLines(const Plan& planToUse, const CoreSplit& coresToUse, BenchTable& tableToFill)
      : plan(planToUse), cores(coresToUse), table(tableToFill) {}

  void run() {
    VhciSimOptions options;
    options.controllers = kFleetControllers;
    cores.forSimulators();
    VhciSimulator controller(options);
    std::string error;
    if (!controller.mount(error)) fail("cannot mount the controller stand-in: " + error);
    fleetLines(controller);
    manyHubsLine();
  }

 private:
  void fleetLines(VhciSimulator& controller) {
    std::string error;
    std::vector<std::unique_ptr<HubSimulator>> hubs;
    for (std::size_t i = 1; i <= plan.fleetHubs; ++i) {
      hubs.push_back(std::make_unique<HubSimulator>(loopbackHub(hubSerial(i), kDevicesPerHub)));
    }
    cores.forEngine();
    HeadlessDaemon daemon;
    if (!daemon.start(RMXU_HEADLESS_PROGRAM, home.path().utf8_string(), error)) fail(error);
    if (daemon.ask("SET CLIENTID,bench-client", error).empty()) fail(error);
    useHubs(daemon, controller, hubs, 0, 1);
    const HeadlessDaemon::Memory one = settledMemory(daemon);
    useHubs(daemon, controller, hubs, 1, hubs.size());
    const HeadlessDaemon::Memory all = settledMemory(daemon);
    const std::string fleet = std::to_string(hubs.size()) + " hubs x 4 devices";
    const double allMiB = static_cast<double>(all.residentKiB) / 1024;
    const double perHub =
        static_cast<double>(all.residentKiB - std::min(one.residentKiB, all.residentKiB)) / 1024 /
        static_cast<double>(hubs.size() - 1);
    table.add({"6", "daemon VmRSS, " + fleet + ", MiB", BenchTable::number(allMiB, 1),
               BenchTable::number(static_cast<double>(one.residentKiB) / 1024, 1) + " (1 hub)", "",
               "<= 64 MiB for 32 x 4", allMiB <= 64});
    table.add({"6", "daemon VmHWM, " + fleet + ", MiB",
               BenchTable::number(static_cast<double>(all.peakResidentKiB) / 1024, 1),
               BenchTable::number(static_cast<double>(one.peakResidentKiB) / 1024, 1) + " (1 hub)",
               "", "-", std::nullopt});
    table.add({"6", "daemon VmRSS per further hub, MiB", BenchTable::number(perHub, 2), "", "", "-",
               std::nullopt});
    commandLatency(daemon, "LIST", fleet);
    commandLatency(daemon, "GET FULL STATE", fleet);
  }

  // A daemon of its own, its hubs linked and their devices listed but none used: the state
  // grows with the devices listed, and using 2,048 would measure the relay's threads instead.
  void manyHubsLine() {
    cores.forSimulators();
    std::vector<std::unique_ptr<HubSimulator>> hubs;
    for (std::size_t i = 1; i <= plan.manyHubs; ++i) {
      hubs.push_back(std::make_unique<HubSimulator>(loopbackHub(hubSerial(i), kDevicesPerManyHub)));
    }
    cores.forEngine();
    std::string error;
    HeadlessDaemon daemon;
    if (!daemon.start(RMXU_HEADLESS_PROGRAM, manyHubsHome.path().utf8_string(), error)) fail(error);
    if (daemon.ask("SET CLIENTID,bench-client", error).empty()) fail(error);
    for (const auto& hub : hubs) {
      if (daemon.ask("KNOWN HUB ADD,127.0.0.1:" + std::to_string(hub->port()), error).empty()) fail(error);
    }
    const std::size_t wanted = plan.manyHubs * kDevicesPerManyHub;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    std::string state;
    std::size_t listed = 0;
    while (listed != wanted) {
      if (std::chrono::steady_clock::now() > deadline) {
        fail(std::to_string(listed) + " of " + std::to_string(wanted) + " devices listed");
      }
      std::this_thread::sleep_for(milliseconds(200));
      state = daemon.askForBytes("GET FULL STATE", error, kLongStateMaximum);
      if (state.empty()) fail(error);
      listed = occurrences(state, "<device ");
    }
    const HeadlessDaemon::Memory memory = settledMemory(daemon);
    std::vector<Percentiles> runs;
    for (int run = 0; run < plan.repetitions; ++run) {
      std::vector<double> samples;
      for (std::size_t i = 0; i < plan.stateRequests; ++i) {
        const auto sent = std::chrono::steady_clock::now();
        state = daemon.askForBytes("GET FULL STATE", error, kLongStateMaximum);
        samples.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent)
                .count());
        if (state.empty()) fail(error);
      }
      runs.push_back(percentiles(samples));
    }
    const Percentiles latency = medianPercentiles(runs);
    const std::string many =
        std::to_string(plan.manyHubs) + " hubs x " + std::to_string(kDevicesPerManyHub) + " devices";
    table.add({"8", "GET FULL STATE answer, " + many + ", KiB",
               BenchTable::number(static_cast<double>(state.size()) / 1024, 1), "", "",
               "<= 16 MiB", state.size() <= kLongStateMaximum});
    table.add({"8", "GET FULL STATE, " + many + ", ms p99", BenchTable::number(latency.p99, 2),
               "", "", "<= 1000 ms (the poll period)", latency.p99 <= kStatePollPeriodMs});
    table.add({"8", "daemon VmRSS, " + many + ", MiB",
               BenchTable::number(static_cast<double>(memory.residentKiB) / 1024, 1), "", "",
               "-", std::nullopt});
  }

  static std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
  }
  void useHubs(const HeadlessDaemon& daemon, VhciSimulator& controller,
               const std::vector<std::unique_ptr<HubSimulator>>& hubs, std::size_t first,
               std::size_t end) const {
    std::string error;
    for (std::size_t i = first; i < end; ++i) {
      const std::string add = "KNOWN HUB ADD,127.0.0.1:" + std::to_string(hubs[i]->port());
      if (daemon.ask(add, error).empty()) fail(error);
    }
    for (std::size_t i = first; i < end; ++i) {
      for (std::size_t address = 1; address <= kDevicesPerHub; ++address) {
        const std::string device =
            "CONNECT DEVICE,Bench Hub " + hubSerial(i + 1) + "." + std::to_string(address);
        if (!daemon.askUntil(device, "OK", std::chrono::seconds(30), error)) fail(error);
      }
    }
    const std::size_t wanted = end * kDevicesPerHub;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::size_t used = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      used = 0;
      for (const VhciPort& port : controller.ports()) used += port.used ? 1 : 0;
      if (used == wanted) return;
      std::this_thread::sleep_for(milliseconds(20));
    }
    fail(std::to_string(used) + " of " + std::to_string(wanted) + " devices attached");
  }

  // The median of a few readings, once the links' first bursts are over.
  HeadlessDaemon::Memory settledMemory(const HeadlessDaemon& daemon) const {
    std::vector<double> resident;
    HeadlessDaemon::Memory last;
    for (int i = 0; i < plan.repetitions; ++i) {
      std::this_thread::sleep_for(milliseconds(100));
      last = daemon.memory();
      resident.push_back(static_cast<double>(last.residentKiB));
    }
    last.residentKiB = static_cast<std::size_t>(median(resident));
    return last;
  }

  void commandLatency(const HeadlessDaemon& daemon, const wxString& request,
                      const std::string& fleet) const {
    std::vector<Percentiles> runs;
    std::string error;
    std::string answer;
    const double cpuBefore = daemon.cpuSeconds();
    for (int run = 0; run < plan.repetitions; ++run) {
      std::vector<double> samples;
      for (std::size_t i = 0; i < plan.commandRequests; ++i) {
        const auto sent = std::chrono::steady_clock::now();
        answer = daemon.askForBytes(request, error);
        samples.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent)
                .count());
        if (answer.empty()) fail(error);
      }
      runs.push_back(percentiles(samples));
    }
    const double cpuPerRequest =
        (daemon.cpuSeconds() - cpuBefore) * 1000 /
        static_cast<double>(plan.commandRequests * static_cast<std::size_t>(plan.repetitions));
    const Percentiles latency = medianPercentiles(runs);
    const std::string word = request.utf8_string();
    const std::string name = word + ", " + fleet + ", ms";
    table.add({"7", name + " p50", BenchTable::number(latency.p50, 2), "", "", "-", std::nullopt});
    table.add({"7", name + " p99", BenchTable::number(latency.p99, 2), "", "", "<= 5 ms",
               latency.p99 <= 5});
    table.add({"7", word + ", daemon CPU per request, ms", BenchTable::number(cpuPerRequest, 2),
               "", "", "-", std::nullopt});
    table.add({"7", word + ", answer, KiB",
               BenchTable::number(static_cast<double>(answer.size()) / 1024, 1), "", "", "-",
               std::nullopt});
  }

  const Plan& plan;
  const CoreSplit& cores;
  BenchTable& table;
  TempDir home;
  TempDir manyHubsHome;
};

}  // namespace

int main(int argc, char** argv) {
  bool smoke = false;
  bool daemonOnly = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--smoke") == 0) {
      smoke = true;
    } else if (std::strcmp(argv[i], "--daemon") == 0) {
      daemonOnly = true;
    } else {
      std::fprintf(stderr, "usage: bench_relay [--smoke] [--daemon]\n");
      return 2;
    }
  }
  if (!std::getenv("RMXU_PRIVATE_SYSFS")) {
    std::fprintf(stderr,
                 "skipped: bench_relay runs inside tests/support/in_private_sysfs.sh "
                 "(scripts/bench)\n");
    return 77;
  }
  wxInitializer initializer;
  // The engine's own log lines would break up the table; a failure says why on its own.
  wxLogNull quiet;
  TCPTransport::initOpenSSL();
  const Plan plan = smoke ? smokePlan() : Plan{};
  const CoreSplit cores;
  BenchTable table(machine() + "; " + cores.describe(), plan.repetitions);
  // What the rig starts (the driver's threads, the stand-in's file system) is the engine's side.
  cores.forEngine();
  if (!daemonOnly) RelayLines(plan, cores, table).run();
  DaemonLines(plan, cores, table).run();
  table.printMisses();
  return 0;
}
