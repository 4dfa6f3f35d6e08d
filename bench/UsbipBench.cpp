// bench_usbip: what the USB relay costs. One run prints:
// - bulk throughput through the whole bridge (controller stand-in -> Linux driver -> TLS hub
//   link -> simulated hub and device, and back) for 16 KiB, 64 KiB and 512 KiB requests, with
//   1 and 8 requests in flight each way;
// - the same sizes as bare hub messages over the TLS transport to the simulated hub, one
//   way: what the link alone carries (the ceiling), and the ratio of the two;
// - the round trip of one control request through the bridge, p50 and p99, against a 48-byte
//   echo over a local socket pair.
// It needs root: it makes private mount and network namespaces for the stand-in and the
// listener's abstract socket name, so nothing of the machine's is touched.
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>
#include <wx/init.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "hub/TCPTransport.h"
#include "testbed/hubsim/HubSimulator.h"
#include "testbed/hubsim/SimCodec.h"
#include "testbed/vhcisim/VhciWire.h"
#include "tests/hub/StubTransportOwner.h"
#include "tests/usb/RelayRig.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kBound = std::chrono::seconds(60);
constexpr std::size_t kSizes[] = {16 * 1024, 64 * 1024, 512 * 1024};
constexpr std::size_t kInFlight[] = {1, 8};
constexpr std::size_t kBytesPerRun = 16 * 1024 * 1024;
constexpr int kRoundTrips = 2000;

bool enterPrivateNamespaces() {
  if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) return false;
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq loopback{};
  std::strcpy(loopback.ifr_name, "lo");
  const bool up = ::ioctl(socket, SIOCGIFFLAGS, &loopback) == 0 &&
                  (loopback.ifr_flags |= IFF_UP, ::ioctl(socket, SIOCSIFFLAGS, &loopback) == 0);
  ::close(socket);
  return up;
}

double megabytesPerSecond(std::size_t bytes, Clock::duration elapsed) {
  return static_cast<double>(bytes) / 1e6 / std::chrono::duration<double>(elapsed).count();
}

double microseconds(Clock::duration elapsed) {
  return std::chrono::duration<double, std::micro>(elapsed).count();
}

struct Percentiles {
  double p50;
  double p99;
};

Percentiles percentiles(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

HubSimulator::Options tlsHubWithLoopbackDevice() {
  HubSimulator::Options options;
  options.tls = true;
  options.hub.loginAck.serverSerial = "SIM-BENCH";
  SimHubOptions::Device device;
  device.info.address = 1;
  device.info.speed = 2;
  device.info.product = "Loopback";
  device.usb = SimUsbKnobs{};
  options.hub.devices.push_back(device);
  return options;
}

// Bytes carried by the link per second, both ways together, through the whole bridge.
double relayThroughput(VhciSimulator& controller, unsigned port, std::size_t size,
                       std::size_t inFlight) {
  VhciBulkOptions options;
  options.chunk = size;
  options.inFlight = inFlight;
  options.bytes = kBytesPerRun;
  const VhciBulkReport report = controller.bulkLoopback(port, options, kBound);
  if (!report.completed || report.errors != 0) {
    std::fprintf(stderr, "bulk loopback failed: %s (%zu errors)\n", report.error.c_str(),
                 report.errors);
    return 0;
  }
  return megabytesPerSecond(report.bytesOut + report.bytesIn, report.elapsed);
}

// Bare hub messages of `size` payload bytes over the TLS transport, one way, `inFlight` sent
// before the hub is waited for.
double linkThroughput(EngineServices& app, std::size_t size, std::size_t inFlight) {
  HubSimulator::Options options;
  options.tls = true;
  HubSimulator hub(options);
  TCPTransport transport(-1, &app, "127.0.0.1", hub.port(), true);
  StubTransportOwner owner;
  transport.setOwner(&owner);
  if (!transport.connect().empty() || !transport.startTLS().empty()) return 0;
  hub.waitForClient(std::chrono::seconds(10));
  const std::vector<std::uint8_t> bytes =
      simcodec::buildMessage(MSG_BULK_INT_REQUEST, 1, std::vector<std::uint8_t>(size, 0x5A));
  const auto started = Clock::now();
  std::size_t sent = 0;
  while (sent < kBytesPerRun) {
    for (std::size_t i = 0; i < inFlight; ++i) {
      MessageBuffer message(new std::uint8_t[bytes.size()]);
      std::copy(bytes.begin(), bytes.end(), message.get());
      transport.sendMsg(message);
    }
    for (std::size_t i = 0; i < inFlight; ++i) {
      if (!hub.expectMessage(MSG_BULK_INT_REQUEST, kBound)) return 0;
    }
    sent += size * inFlight;
  }
  return megabytesPerSecond(sent, Clock::now() - started);
}

Percentiles relayRoundTrips(VhciSimulator& controller, unsigned port) {
  VhciRequest getStatus;
  getStatus.inLength = 2;
  getStatus.setup = vhciwire::setupPacket(0x80, 0, 0, 0, 2);
  std::vector<double> samples;
  std::string error;
  for (int i = 0; i < kRoundTrips; ++i) {
    const auto started = Clock::now();
    if (!controller.transfer(port, getStatus, kBound, error)) break;
    samples.push_back(microseconds(Clock::now() - started));
  }
  return samples.empty() ? Percentiles{0, 0} : percentiles(samples);
}

Percentiles socketEchoRoundTrips() {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return {0, 0};
  std::thread echo([far = pair[1]] {
    std::uint8_t header[48];
    while (::read(far, header, sizeof header) == static_cast<ssize_t>(sizeof header)) {
      if (::write(far, header, sizeof header) != static_cast<ssize_t>(sizeof header)) break;
    }
  });
  std::vector<double> samples;
  std::uint8_t header[48] = {};
  for (int i = 0; i < kRoundTrips; ++i) {
    const auto started = Clock::now();
    if (::write(pair[0], header, sizeof header) != static_cast<ssize_t>(sizeof header) ||
        ::read(pair[0], header, sizeof header) != static_cast<ssize_t>(sizeof header)) {
      break;
    }
    samples.push_back(microseconds(Clock::now() - started));
  }
  ::shutdown(pair[0], SHUT_RDWR);
  echo.join();
  ::close(pair[0]);
  ::close(pair[1]);
  return samples.empty() ? Percentiles{0, 0} : percentiles(samples);
}

}  // namespace

int main() {
  if (!enterPrivateNamespaces()) {
    std::fprintf(stderr, "bench_usbip needs root: private mount and network namespaces\n");
    return 1;
  }
  wxInitializer initializer;
  TCPTransport::initOpenSSL();
  RelayRig rig;
  if (!rig.ready()) {
    std::fprintf(stderr, "cannot set up the bridge: %s\n", rig.why().c_str());
    return 1;
  }
  rig.application().configWriteBool("/General/EncryptAll", true);
  HubSimulator hub(tlsHubWithLoopbackDevice());
  const auto port = rig.connect(hub, 1) ? rig.use(1, 1) : std::nullopt;
  if (!port) {
    std::fprintf(stderr, "the simulated device was not attached\n");
    return 1;
  }
  std::printf("bulk loopback, %zu MiB each way per row; MB/s\n", kBytesPerRun >> 20);
  std::printf("%-10s %-9s %14s %14s %7s\n", "request", "in flight", "bridge (both)",
              "link (one way)", "ratio");
  for (std::size_t size : kSizes) {
    for (std::size_t inFlight : kInFlight) {
      const double bridge = relayThroughput(rig.controller(), *port, size, inFlight);
      const double link = linkThroughput(rig.application(), size, inFlight);
      std::printf("%-10s %-9zu %14.1f %14.1f %7.2f\n",
                  (std::to_string(size / 1024) + " KiB").c_str(), inFlight, bridge, link,
                  link > 0 ? bridge / link : 0.0);
      std::fflush(stdout);
    }
  }
  const Percentiles relay = relayRoundTrips(rig.controller(), *port);
  const Percentiles echo = socketEchoRoundTrips();
  std::printf("control round trip (GET_STATUS), %d each; microseconds\n", kRoundTrips);
  std::printf("%-22s %9s %9s\n", "", "p50", "p99");
  std::printf("%-22s %9.1f %9.1f\n", "through the bridge", relay.p50, relay.p99);
  std::printf("%-22s %9.1f %9.1f\n", "socket pair echo", echo.p50, echo.p99);
  return 0;
}
