// vhcisim: a stand-in for the kernel's USB/IP virtual host controller, for trying the
// product by hand where the vhci_hcd module is missing. Run it in a private mount namespace
// (it refuses otherwise), e.g. `unshare -n -m --propagation private`:
//
//   vhcisim [--controllers N] [--pre-4-13] [--udev-rules-missing] [--unloaded]
//           [--platform DIR] [--control PATH]
//   vhcisim [--control PATH] --send COMMAND
//
// It lays a tmpfs over DIR (/sys/devices/platform), serves the controller's files in
// DIR/vhci_hcd.0, prints where, and takes commands on the control socket PATH
// (/run/vhcisim.sock), see VhciControlServer.h, until SIGINT or SIGTERM. With --send it is
// the client instead: it sends one command to a running stand-in and prints the answer
// (exit status 0 when the answer ends with "OK").
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>

#include "testbed/CommandLineNumber.h"
#include "testbed/StopSignals.h"
#include "testbed/vhcisim/VhciControlServer.h"
#include "testbed/vhcisim/VhciSimulator.h"

namespace {

constexpr unsigned long kMaxControllers = 16;

struct ProgramOptions {
  VhciSimOptions simulator;
  std::string control = "/run/vhcisim.sock";
  std::optional<std::string> send;
};

std::optional<ProgramOptions> parseOptions(int argc, char** argv) {
  ProgramOptions options;
  for (int i = 1; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    if (std::strcmp(argv[i], "--controllers") == 0 && hasValue) {
      const auto count = parseNumber(argv[++i], kMaxControllers);
      if (!count || *count == 0) return std::nullopt;
      options.simulator.controllers = static_cast<unsigned>(*count);
    } else if (std::strcmp(argv[i], "--pre-4-13") == 0) {
      options.simulator.preFourThirteen = true;
    } else if (std::strcmp(argv[i], "--udev-rules-missing") == 0) {
      options.simulator.udevRulesMissing = true;
    } else if (std::strcmp(argv[i], "--unloaded") == 0) {
      options.simulator.loaded = false;
    } else if (std::strcmp(argv[i], "--platform") == 0 && hasValue) {
      options.simulator.platformDirectory = argv[++i];
    } else if (std::strcmp(argv[i], "--control") == 0 && hasValue) {
      options.control = argv[++i];
    } else if (std::strcmp(argv[i], "--send") == 0 && hasValue) {
      options.send = argv[++i];
    } else {
      return std::nullopt;
    }
  }
  return options;
}

// One command to a running stand-in; its answer goes to standard output.
int sendCommand(const std::string& path, const std::string& command) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    std::fprintf(stderr, "control socket path too long: %s\n", path.c_str());
    return 2;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size());
  const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0 || ::connect(socket, reinterpret_cast<const sockaddr*>(&address),
                              sizeof address) != 0) {
    std::fprintf(stderr, "cannot reach %s: %s\n", path.c_str(), std::strerror(errno));
    if (socket >= 0) ::close(socket);
    return 1;
  }
  // Longer than the stand-in gives a burst at full speed (a minute), so that a slow burst
  // still gets its answer.
  const timeval bound{90, 0};
  ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  const std::string line = command + "\n";
  const bool sent = ::write(socket, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::shutdown(socket, SHUT_WR);
  std::string answer;
  char buffer[4096];
  ssize_t got = 0;
  while (sent && (got = ::read(socket, buffer, sizeof buffer)) > 0) {
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(socket);
  std::fputs(answer.c_str(), stdout);
  const bool ok = answer.size() >= 3 && answer.compare(answer.size() - 3, 3, "OK\n") == 0;
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parseOptions(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: %s [--controllers N] [--pre-4-13] [--udev-rules-missing] [--unloaded]"
                 " [--platform DIR] [--control PATH]\n       %s [--control PATH] --send COMMAND\n",
                 argv[0], argv[0]);
    return 2;
  }
  if (options->send) return sendCommand(options->control, *options->send);
  const sigset_t stopSignals = blockStopSignals();
  try {
    VhciSimulator simulator(options->simulator);
    std::string error;
    if (!simulator.mount(error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    VhciControlServer control(simulator, options->control);
    std::printf("controller at %s%s, control socket %s\n", simulator.controllerDirectory().c_str(),
                options->simulator.loaded ? "" : " (not loaded)", options->control.c_str());
    std::fflush(stdout);
    int stopSignal = 0;
    sigwait(&stopSignals, &stopSignal);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "%s\n", failure.what());
    return 1;
  }
  return 0;
}
