/*
 * Runs the control socket on one thread: serve accepts a client, converse cuts its bytes into
 * lines, and answer finds the first word in kCommands and calls its handler, which has the
 * simulator do the work and formats the result. Waiting for a client or for its input goes through
 * waitReadable, which also watches an eventfd so that the destructor can end the thread. The
 * closing OK or ERROR line tells a client that the answer is complete.
 */
#include "testbed/vhcisim/VhciControlServer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <sstream>
#include <system_error>

#include "testbed/CommandLineNumber.h"
#include "testbed/hubsim/SimThreadName.h"

namespace {

// The longest sleep before the stopping flag is looked at again, should the wake-up write fail.
constexpr int kPollMs = 500;
constexpr std::size_t kMaxLine = 1024;
constexpr auto kEnumerateBound = std::chrono::seconds(10);
constexpr auto kUnlinkBound = std::chrono::seconds(10);
// A burst gets this much on top of the time its rate asks for.
constexpr auto kBulkSlack = std::chrono::seconds(60);
// What one burst may hold in memory: each chunk in flight is kept until it reads back.
constexpr unsigned long kMaxBulkChunk = 1UL << 20;
// With the largest chunk, 1 MiB, this limits a round to 64 MiB of written data.
constexpr unsigned long kMaxBulkInFlight = 64;

std::string failure(const std::string& reason) { return "ERROR: " + reason + "\n"; }

std::string hex(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  char pair[4];
  for (const std::uint8_t byte : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", byte);
    text += pair;
  }
  return text;
}

std::optional<unsigned> portArgument(const std::string& word) {
  const auto port = parseNumber(word.c_str(), std::numeric_limits<unsigned>::max());
  if (!port) return std::nullopt;
  return static_cast<unsigned>(*port);
}

SimFd listenAt(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The comparison is >= because sun_path must also hold the terminating zero: with Linux's 108
  // bytes, a path may have 107.
  if (path.size() >= sizeof address.sun_path) {
    throw std::system_error(ENAMETOOLONG, std::system_category(), path);
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  SimFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) throw std::system_error(errno, std::system_category(), "socket");
  // bind refuses a name that already exists, so a file left by an earlier run has to go first.
  unlink(path.c_str());
  if (bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(socket.get(), 4) != 0) {
    throw std::system_error(errno, std::system_category(), "listen at " + path);
  }
  return socket;
}

}  // namespace

const VhciControlServer::Command VhciControlServer::kCommands[] = {
    {"bulk", 2, 5, &VhciControlServer::bulk},
    {"detach", 1, 1, &VhciControlServer::detach},
    {"enumerate", 1, 2, &VhciControlServer::enumerate},
    {"load", 0, 0, &VhciControlServer::load},
    {"ports", 0, 0, &VhciControlServer::ports},
    {"unlink", 1, 1, &VhciControlServer::unlink},
    {"unload", 0, 0, &VhciControlServer::unload},
};

// Members are initialised in the order of their declaration: path comes before listener, which
// reads the member because socketPath has been moved from by then. The thread starts last, since
// it uses listener and wakeup at once, and a failure before that point leaves no thread to join.
VhciControlServer::VhciControlServer(VhciSimulator& owner, std::string socketPath)
    : simulator(owner),
      path(std::move(socketPath)),
      listener(listenAt(path)),
      wakeup(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!wakeup.valid()) throw std::system_error(errno, std::system_category(), "eventfd");
  server = std::thread([this] {
    nameTestBedThread("tb-vhci-control");
    serve();
  });
}

VhciControlServer::~VhciControlServer() {
  // Set before the eventfd is written, so that a thread woken by the write already finds the flag.
  stopping = true;
  const std::uint64_t one = 1;
  if (write(wakeup.get(), &one, sizeof one) < 0) {
    // The server sees the flag within one poll anyway.
  }
  // Waits for a command in progress to finish, so the members stay alive for as long as the thread
  // uses them.
  server.join();
  ::unlink(path.c_str());
}

// Returns true once fd has an event, or false when the server is stopping. Hang-ups and errors
// count as events as well, and the accept or recv that follows reports them. The eventfd is not
// examined or drained: it only cuts the poll short, and the flag decides.
bool VhciControlServer::waitReadable(int fd) {
  while (!stopping) {
    pollfd events[2] = {{fd, POLLIN, 0}, {wakeup.get(), POLLIN, 0}};
    if (poll(events, 2, kPollMs) > 0 && events[0].revents != 0) return true;
  }
  return false;
}

void VhciControlServer::serve() {
  while (waitReadable(listener.get())) {
    const SimFd client(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    // The next client is accepted only after this one has left; until then it waits in the listen
    // queue. A failed accept simply leads back to waiting.
    if (client.valid()) converse(client);
  }
}

// A read from the stream may bring part of a line or several lines, so bytes gather in pending and
// complete lines are answered in order. After "ports\nunl" the first command is answered, and
// "unl" stays until its rest arrives.
void VhciControlServer::converse(const SimFd& client) {
  std::string pending;
  char chunk[512];
  while (waitReadable(client.get())) {
    const ssize_t count = recv(client.get(), chunk, sizeof chunk, 0);
    // 0 means that the client closed its side; an unfinished line is then dropped without an
    // answer.
    if (count <= 0) return;
    pending.append(chunk, static_cast<std::size_t>(count));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      const std::string reply = answer(pending.substr(0, end));
      pending.erase(0, end + 1);
      // MSG_NOSIGNAL turns a vanished client into an error return; otherwise SIGPIPE would by
      // default end the whole program.
      if (send(client.get(), reply.data(), reply.size(), MSG_NOSIGNAL) < 0) return;
    }
    // Measured after the complete lines are gone, so many short commands sent together do not
    // count as one long line.
    if (pending.size() > kMaxLine) {
      const std::string reply = failure("line too long");
      send(client.get(), reply.data(), reply.size(), MSG_NOSIGNAL);
      return;
    }
  }
}

std::string VhciControlServer::answer(const std::string& line) {
  std::istringstream stream(line);
  Words words;
  // Extraction skips any run of blanks, including a carriage return before the newline.
  for (std::string word; stream >> word;) words.push_back(word);
  if (words.empty()) return failure("empty command");
  for (const Command& command : kCommands) {
    if (words[0] != command.word) continue;
    const Words arguments(words.begin() + 1, words.end());
    // The counts leave out the command word. Handlers rely on this check when they index their
    // required arguments without testing the size.
    if (arguments.size() < command.minimumArguments || arguments.size() > command.maximumArguments) {
      return failure(std::string("wrong number of arguments for ") + command.word);
    }
    return (this->*command.handler)(arguments);
  }
  return failure("unknown command " + words[0]);
}

std::string VhciControlServer::ports(const Words&) {
  std::string text;
  char line[256];
  for (const VhciPort& port : simulator.ports()) {
    // An empty hub is printed as "-", which keeps the later fields in their places for a reader
    // that splits at blanks.
    std::snprintf(line, sizeof line, "port %u %s %s speed %u devid %08x socket %d bus %s%s%s%s\n",
                  port.port, port.hub.empty() ? "-" : port.hub.c_str(),
                  port.used ? "used" : "free", port.speed, port.devid, port.socket,
                  port.busId.c_str(), port.streamEnded ? " ended" : "",
                  port.fatalError.empty() ? "" : " fatal: ", port.fatalError.c_str());
    text += line;
  }
  return text + "OK\n";
}

std::string VhciControlServer::enumerate(const Words& arguments) {
  const auto port = portArgument(arguments[0]);
  // The second argument may only be the word raw, so from here on its presence alone serves as the
  // flag.
  if (!port || (arguments.size() == 2 && arguments[1] != "raw")) return failure("bad arguments");
  const auto report = simulator.enumerate(*port, arguments.size() == 2, kEnumerateBound);
  std::string text;
  for (const auto& step : report.steps) text += step + "\n";
  if (!report.deviceDescriptor.empty()) text += "device " + hex(report.deviceDescriptor) + "\n";
  if (!report.configuration.empty()) text += "configuration " + hex(report.configuration) + "\n";
  if (!report.manufacturer.empty()) text += "manufacturer " + report.manufacturer + "\n";
  if (!report.product.empty()) text += "product " + report.product + "\n";
  if (!report.serial.empty()) text += "serial " + report.serial + "\n";
  // What was gathered before a failure is still printed, and the ERROR line follows it.
  return text + (report.completed ? "OK\n" : failure(report.error));
}

std::string VhciControlServer::bulk(const Words& arguments) {
  const auto port = portArgument(arguments[0]);
  const auto bytes = parseNumber(arguments[1].c_str(), std::numeric_limits<std::uint32_t>::max());
  VhciBulkOptions options;
  // The optional values start at their defaults, so an argument left out passes the check below,
  // while an empty result from parseNumber fails it.
  std::optional<unsigned long> rate = 0;
  std::optional<unsigned long> chunk = options.chunk;
  std::optional<unsigned long> inFlight = options.inFlight;
  if (arguments.size() > 2) rate = parseNumber(arguments[2].c_str(), 1UL << 40);
  if (arguments.size() > 3) chunk = parseNumber(arguments[3].c_str(), kMaxBulkChunk);
  if (arguments.size() > 4) inFlight = parseNumber(arguments[4].c_str(), kMaxBulkInFlight);
  // A rate of 0 is allowed and means no pacing, but chunk and in flight must be at least 1.
  if (!port || !bytes || !rate || !chunk || *chunk == 0 || !inFlight || *inFlight == 0) {
    return failure("bad arguments");
  }
  options.bytes = *bytes;
  options.bytesPerSecond = *rate;
  options.chunk = *chunk;
  options.inFlight = *inFlight;
  auto bound = std::chrono::duration_cast<std::chrono::milliseconds>(kBulkSlack);
  // 10000000 bytes at 1000000 per second add 10 s to the slack, 70 s in all. bytes is limited to
  // 32 bits, so the product with 1000 fits in 64.
  if (*rate > 0) bound += std::chrono::milliseconds(*bytes * 1000 / *rate);
  const auto report = simulator.bulkLoopback(*port, options, bound);
  const double seconds = std::chrono::duration<double>(report.elapsed).count();
  // 5000000 bytes out and as many in within 2 s give 5.0 MB/s. An elapsed time of 0 gives 0
  // instead of a division by zero.
  const double megabytesPerSecond =
      seconds > 0 ? static_cast<double>(report.bytesOut + report.bytesIn) / seconds / 1e6 : 0;
  char line[200];
  std::snprintf(line, sizeof line,
                "out ep %02x in ep %02x bytes out %zu in %zu errors %zu seconds %.3f MB/s %.1f\n",
                report.outEndpoint, report.inEndpoint, report.bytesOut, report.bytesIn,
                report.errors, seconds, megabytesPerSecond);
  return line + (report.completed ? std::string("OK\n") : failure(report.error));
}

// Inside the class this name hides the system's unlink, which is why the destructor calls that one
// with a leading ::.
std::string VhciControlServer::unlink(const Words& arguments) {
  const auto port = portArgument(arguments[0]);
  if (!port) return failure("bad arguments");
  const auto report = simulator.unlink(*port, kUnlinkBound);
  char line[200];
  // submitAnswered is tested first, since the order of the two replies means something only if the
  // submit got one.
  std::snprintf(line, sizeof line,
                "submit %u unlink %u unlink status %d submit %s status %d\n",
                report.submitSeqnum, report.unlinkSeqnum, report.unlinkStatus,
                !report.submitAnswered          ? "cancelled"
                : report.submitBeforeUnlink     ? "answered before the unlink"
                                                : "answered after the unlink",
                report.submitStatus);
  return line + (report.completed ? std::string("OK\n") : failure(report.error));
}

std::string VhciControlServer::detach(const Words& arguments) {
  const auto port = portArgument(arguments[0]);
  if (!port) return failure("bad arguments");
  const int error = simulator.detach(*port);
  // A nonzero result is taken as an errno value and sent as its text.
  return error == 0 ? "OK\n" : failure(std::strerror(error));
}

std::string VhciControlServer::load(const Words&) {
  simulator.load();
  return "OK\n";
}

std::string VhciControlServer::unload(const Words&) {
  simulator.unload();
  return "OK\n";
}
