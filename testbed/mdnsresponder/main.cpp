// mdnsresponder: the multicast DNS side of hubs, for trying a client's discovery by hand.
//
//   mdnsresponder [--interface NAME] [--hub INSTANCE,HOST,PORT,SERIAL[,ADDRESS...]]...
//                 [--wrong-id] [--no-answer] [--internal-only] [--ipv6-only] [--srv-port-zero]
//                 [--one-datagram] [--malformed HEX] [--flood N] [--no-a-on-ipv6]
//                 [--ipv4-delay MS] [--any-network]
//
// --no-a-on-ipv6 and --ipv4-delay answer as Avahi does by default (only AAAA records over
// IPv6), with the answers over IPv4 that many milliseconds late, so that those over IPv6
// arrive first.
//
// Without --hub it announces the hub rmxu-sim on 127.0.0.1 port 18574, where hubsim listens.
// It joins multicast groups, so it runs only where tests/support/in_network_namespace.sh has
// made a network namespace for it, unless --any-network says that the machine's own networks
// are meant. Prints the interfaces it listens on, then one line for every query it receives,
// until SIGINT or SIGTERM.
#include <arpa/inet.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "testbed/CommandLineNumber.h"
#include "testbed/StopSignals.h"
#include "testbed/mdnsresponder/MdnsConstants.h"
#include "testbed/mdnsresponder/MdnsResponder.h"

namespace {

// Caps --ipv4-delay at one minute.
constexpr unsigned long kLongestDelayMs = 60000;

// Keeps empty parts: "a,,b" gives "a", "" and "b", and an empty text gives one empty part, so the
// result has at least one element.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + 1) {
    parts.push_back(text.substr(start, at - start));
  }
  parts.push_back(text.substr(start));
  return parts;
}

std::optional<MdnsHub> parseHub(const std::string& text) {
  const auto fields = split(text, ',');
  // Four fields are required; the addresses after them are optional, and a hub without any has two
  // empty lists.
  if (fields.size() < 4) return std::nullopt;
  const auto port = parseNumber(fields[2].c_str(), 0xFFFF);
  if (!port) return std::nullopt;
  MdnsHub hub{fields[0], fields[1], static_cast<std::uint16_t>(*port), fields[3], {}, {}};
  for (std::size_t i = 4; i < fields.size(); ++i) {
    in_addr ipv4;
    // Picks the list by whether the text parses as dotted IPv4; whatever does not goes to the IPv6
    // list as it was typed.
    auto& addresses =
        inet_pton(AF_INET, fields[i].c_str(), &ipv4) == 1 ? hub.ipv4Addresses : hub.ipv6Addresses;
    addresses.push_back(fields[i]);
  }
  return hub;
}

// Turns pairs of hex digits into bytes: "0aff" becomes 0x0a, 0xff. An empty text is refused
// because an empty malformedAnswer means that the option is off.
std::optional<std::vector<std::uint8_t>> parseHex(const std::string& text) {
  if (text.empty() || text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    char* end = nullptr;
    const std::string pair = text.substr(i, 2);
    const unsigned long value = std::strtoul(pair.c_str(), &end, 16);
    // end stops at the first character strtoul cannot use, so "1g" is refused. The sign needs its
    // own test, as strtoul would accept "-1" and the cast would make it 0xff.
    if (*end != '\0' || pair[0] == '+' || pair[0] == '-') return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(value));
  }
  return bytes;
}

struct ProgramOptions {
  MdnsResponderOptions responder;
  bool anyNetwork = false;
};

// Returns nothing for an unknown option or a bad value, and main then prints the usage text. When
// an option is repeated, the last value counts, except for --hub, which adds a hub each time.
std::optional<ProgramOptions> parseOptions(int argc, char** argv) {
  ProgramOptions options;
  MdnsResponderOptions& knobs = options.responder;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    // An option that needs a value but comes last fails its test and falls through to the final
    // else, so argv is not read past its end.
    const bool hasValue = i + 1 < argc;
    if (option == "--interface" && hasValue) {
      knobs.interfaceName = argv[++i];
    } else if (option == "--hub" && hasValue) {
      const auto hub = parseHub(argv[++i]);
      if (!hub) return std::nullopt;
      knobs.hubs.push_back(*hub);
    } else if (option == "--wrong-id") {
      knobs.wrongId = true;
    } else if (option == "--no-answer") {
      knobs.noAnswer = true;
    } else if (option == "--internal-only") {
      knobs.internalAddressesOnly = true;
    } else if (option == "--ipv6-only") {
      knobs.ipv6Only = true;
    } else if (option == "--srv-port-zero") {
      knobs.srvPortZero = true;
    } else if (option == "--one-datagram") {
      knobs.hubsPerDatagram = 0;
    } else if (option == "--malformed" && hasValue) {
      const auto bytes = parseHex(argv[++i]);
      if (!bytes) return std::nullopt;
      knobs.malformedAnswer = *bytes;
    } else if (option == "--flood" && hasValue) {
      const auto copies = parseNumber(argv[++i], MdnsResponderOptions::kMaxAnswersPerQuery);
      // parseNumber is given only an upper limit, so zero, which the responder's range of 1 to
      // 1000 excludes, is refused here.
      if (!copies || *copies == 0) return std::nullopt;
      knobs.answersPerQuery = *copies;
    } else if (option == "--no-a-on-ipv6") {
      knobs.noARecordsOverIpv6 = true;
    } else if (option == "--ipv4-delay" && hasValue) {
      const auto delay = parseNumber(argv[++i], kLongestDelayMs);
      if (!delay) return std::nullopt;
      knobs.ipv4AnswerDelay =
          std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(*delay));
    } else if (option == "--any-network") {
      options.anyNetwork = true;
    } else {
      return std::nullopt;
    }
  }
  // Decided after all arguments are read, so a single --hub replaces the default hub instead of
  // joining it.
  if (knobs.hubs.empty()) {
    knobs.hubs.push_back({"rmxu-sim", "rmxu-sim", 18574, "SIM000001", {"127.0.0.1"}, {}});
  }
  return options;
}

std::string typeName(std::uint16_t type) {
  switch (type) {
    case mdns::kTypeA:
      return "A";
    case mdns::kTypePtr:
      return "PTR";
    case mdns::kTypeTxt:
      return "TXT";
    case mdns::kTypeAaaa:
      return "AAAA";
    case mdns::kTypeSrv:
      return "SRV";
    case mdns::kTypeAny:
      return "ANY";
    default:
      // Other types keep their number, so type 47 prints as "type 47".
      return "type " + std::to_string(type);
  }
}

// Prints one line per query, with its questions separated by semicolons, then an indented line for
// each send that failed. The caller flushes.
void printQuery(const MdnsReceivedQuery& query) {
  std::printf("query id 0x%04x from %s port %u on %s:", query.id, query.sourceAddress.c_str(),
              static_cast<unsigned>(query.sourcePort), query.interfaceName.c_str());
  for (const auto& question : query.questions) {
    std::printf(" %s %s class 0x%04x%s;", question.name().c_str(), typeName(question.type).c_str(),
                question.questionClass, question.unicastResponse() ? " (unicast response)" : "");
  }
  if (query.malformed) std::printf(" malformed question;");
  std::printf(" answers sent: %zu\n", query.answersSent);
  for (const auto& error : query.sendErrors) std::printf("  send failed: %s\n", error.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parseOptions(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: %s [--interface NAME] [--hub INSTANCE,HOST,PORT,SERIAL[,ADDRESS...]]..."
                 " [--wrong-id] [--no-answer] [--internal-only] [--ipv6-only] [--srv-port-zero]"
                 " [--one-datagram] [--malformed HEX] [--flood N] [--no-a-on-ipv6]"
                 " [--ipv4-delay MS] [--any-network]\n",
                 argv[0]);
    // Exit status 2 stands for a command line or setting that was refused, 1 for a failure while
    // starting or running.
    return 2;
  }
  // The variable must be exactly "1"; unset, empty or any other value counts as the machine's own
  // network unless --any-network was given.
  const char* privateNetwork = std::getenv("RMXU_PRIVATE_NET");
  if (!options->anyNetwork &&
      (privateNetwork == nullptr || std::strcmp(privateNetwork, "1") != 0)) {
    std::fprintf(stderr,
                 "%s: refusing to join multicast groups on this machine's networks; run it under"
                 " tests/support/in_network_namespace.sh, or pass --any-network\n",
                 argv[0]);
    return 2;
  }
  // Has to come before the responder exists: its service thread inherits the signal mask, and a
  // thread with these signals unblocked could be ended by them, taking the process along before
  // sigtimedwait sees them.
  const sigset_t stopSignals = blockStopSignals();
  try {
    // Lives inside the try block, so its destructor has stopped and joined the service thread
    // before main returns.
    MdnsResponder responder(options->responder);
    std::string names;
    for (const auto& name : responder.interfaces()) names += (names.empty() ? "" : ", ") + name;
    std::printf("responder ready on %s\n", names.c_str());
    // Output to a pipe is buffered in blocks, so without the flush a script waiting for this line
    // would not see it in time.
    std::fflush(stdout);
    const timespec noWait{0, 0};
    // With a zero timeout this only checks for a pending signal and returns -1 when there is none.
    // It runs before each query is taken, so a steady stream of them cannot put off the stop.
    while (sigtimedwait(&stopSignals, nullptr, &noWait) < 0) {
      // The limit bounds how long a signal goes unnoticed while no query arrives, about 200 ms.
      if (const auto query = responder.nextQuery(std::chrono::milliseconds(200))) {
        printQuery(*query);
        std::fflush(stdout);
      }
    }
  } catch (const std::invalid_argument& error) {
    // Caught ahead of std::exception, its base class, so that refused options and unknown
    // interface names exit with 2 and not 1.
    std::fprintf(stderr, "%s\n", error.what());
    return 2;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
