// hubsim: a stand-in hub on the loopback interface for trying a client by hand.
//
//   hubsim [--listen ADDRESS] [--port N] [--compression-limit N] [--tls [--tls-min 1.2]]
//          [--hold-login-answer] [hub options]
//          [--model demo [knobs] [device options]]
//
// The hub options change what the login acknowledgement tells: --name TEXT and --serial TEXT
// (the server's; an empty serial makes a hub that logs in without one) and --firmware
// MAJOR.MINOR.REVISION (the server version). The device options script a demo device by its
// address: --device-password ADDRESS:TEXT makes it demand that password, --bind-results
// ADDRESS:R1,R2,... answers its bind requests in turn (SimHubOptions::BindResults), so that
// 1001:-1 refuses every bind of device 1001, and --device-product ADDRESS:TEXT reports the
// device under that product name (any bytes, a line feed too, as a hub may send them).
//
// The hostile options make the hub send, once a client has logged in, what no client asked
// for: --server-texts N short server texts, --large-server-text BYTES one text of that size
// (at most 8388608, which fits the largest message; one line without line breaks with
// --large-server-text-one-line), and --unasked-password ADDRESS a bind
// acknowledgement asking for that demo device's password; --repeat-password-required N
// sends every "password required" answer N times more, 50 ms apart (SimHubOptions).
// --use-request ADDRESS asks the client, once logged in, to use that demo device.
// --flood KIND:N (again for more kinds) then sends N messages of one kind as fast as the link
// takes them: device-unbind-errors, group-unbind-errors, device-records, group-records or
// new-device-records, each record of a device never reported before (SimHubOptions::Flood).
//
// The knobs set every demo device's misbehaviour (SimUsbKnobs): --usb-delay MS,
// --usb-duplicate, --usb-late, --usb-wrong-tag, --usb-answer-address N, --usb-truncate N,
// --usb-stall ENDPOINT (decimal, 129 for 0x81), --usb-iso-short-every K and
// --usb-interrupt-period MS.
//
// With --tls it speaks TLS 1.3 (and 1.2 too with --tls-min 1.2) with a self-signed
// certificate made at start, whose SHA-256 fingerprint it prints for comparing with what a
// client pinned. It logs in any client and answers its pings and requests; with --model demo
// it offers the groups and devices of the demo hub (SimDemoHub), else none. It listens on
// 127.0.0.1 unless --listen names another numeric address (only inside a network namespace
// made for it; fe80::1%eth0 for a link-local one). Prints the address and port it listens on,
// then one line for every message a client sends, every login, every power control and
// device password a client sends, every bad frame, every failed TLS session and everything a
// client did that a hub would not expect, until SIGINT or SIGTERM. With --hold-login-answer
// it never answers a client's login (its pings still are), so the client gives up on it.
#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testbed/CommandLineNumber.h"
#include "testbed/StopSignals.h"
#include "testbed/hubsim/HubSimulator.h"
#include "testbed/hubsim/SimCertificates.h"
#include "testbed/hubsim/SimDemoHub.h"

namespace {

enum class Parsed { NotOne, Taken, Bad };

// A knob of the simulated USB devices at argv[i]; i moves past a value it takes.
Parsed parseUsbKnob(int argc, char** argv, int& i, SimUsbKnobs& knobs) {
  const char* name = argv[i];
  const auto flag = [&](const char* wanted, bool& knob) {
    if (std::strcmp(name, wanted) != 0) return false;
    knob = true;
    return true;
  };
  if (flag("--usb-duplicate", knobs.duplicateAnswers) || flag("--usb-late", knobs.answerUnlinked) ||
      flag("--usb-wrong-tag", knobs.wrongTag)) {
    return Parsed::Taken;
  }
  const char* const valued[] = {"--usb-delay", "--usb-answer-address",  "--usb-truncate",
                                "--usb-stall", "--usb-iso-short-every", "--usb-interrupt-period"};
  const auto known = std::find_if(std::begin(valued), std::end(valued), [&](const char* option) {
    return std::strcmp(name, option) == 0;
  });
  if (known == std::end(valued)) return Parsed::NotOne;
  if (i + 1 >= argc) return Parsed::Bad;
  const auto value = parseNumber(argv[++i], std::numeric_limits<std::uint32_t>::max());
  if (!value) return Parsed::Bad;
  const auto number = static_cast<std::uint32_t>(*value);
  switch (known - std::begin(valued)) {
    case 0:
      knobs.answerDelay = std::chrono::milliseconds(number);
      break;
    case 1:
      knobs.answerAddress = number;
      break;
    case 2:
      knobs.truncatedPayload = number;
      break;
    case 3:
      if (number > 0xFF) return Parsed::Bad;
      knobs.stalledEndpoint = static_cast<std::uint8_t>(number);
      break;
    case 4:
      knobs.isoShortEvery = number;
      break;
    default:
      knobs.interruptPeriod = std::chrono::milliseconds(number);
  }
  return Parsed::Taken;
}

// Digits only: the C library's conversion would also take blanks and a sign before them.
std::optional<unsigned long> parseDigits(const std::string& text, unsigned long maximum) {
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return std::nullopt;
  return parseNumber(text.c_str(), maximum);
}

std::optional<std::int32_t> parseSigned(const std::string& text) {
  if (text.empty() || text[0] != '-') {
    const auto value = parseDigits(text, std::numeric_limits<std::int32_t>::max());
    if (!value) return std::nullopt;
    return static_cast<std::int32_t>(*value);
  }
  const auto magnitude = parseDigits(
      text.substr(1), static_cast<unsigned long>(std::numeric_limits<std::int32_t>::max()) + 1);
  if (!magnitude) return std::nullopt;
  return static_cast<std::int32_t>(-static_cast<long long>(*magnitude));
}

// "A,B,C" cut at every separator; an empty text is one empty part.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t begin = 0;
  for (std::size_t end; (end = text.find(separator, begin)) != std::string::npos; begin = end + 1) {
    parts.push_back(text.substr(begin, end - begin));
  }
  parts.push_back(text.substr(begin));
  return parts;
}

// What the hub and device options change of the chosen hub, applied once every option is
// read, so that they may come before --model as well as after it.
struct HubChanges {
  std::optional<std::string> serverName;
  std::optional<std::string> serverSerial;
  std::optional<std::array<std::uint8_t, 3>> firmware;
  std::map<std::uint32_t, std::string> passwords;
  std::map<std::uint32_t, std::string> products;
  std::map<std::uint32_t, SimHubOptions::BindResults> bindResults;
  std::vector<std::uint32_t> unaskedPasswordRequests;
  std::vector<std::uint32_t> useRequests;
};

std::optional<std::array<std::uint8_t, 3>> parseFirmware(const std::string& text) {
  const std::vector<std::string> parts = split(text, '.');
  if (parts.size() != 3) return std::nullopt;
  std::array<std::uint8_t, 3> version{};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto number = parseDigits(parts[i], std::numeric_limits<std::uint8_t>::max());
    if (!number) return std::nullopt;
    version[i] = static_cast<std::uint8_t>(*number);
  }
  return version;
}

std::optional<SimHubOptions::BindResults> parseBindResults(const std::string& text) {
  SimHubOptions::BindResults results;
  for (const std::string& part : split(text, ',')) {
    const auto result = parseSigned(part);
    if (!result) return std::nullopt;
    results.push_back(*result);
  }
  return results;
}

// "ADDRESS:TEXT": the device address and the text after the first ":".
std::optional<std::pair<std::uint32_t, std::string>> parseDeviceValue(const std::string& text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) return std::nullopt;
  const auto address =
      parseDigits(text.substr(0, colon), std::numeric_limits<std::uint32_t>::max());
  if (!address) return std::nullopt;
  return std::make_pair(static_cast<std::uint32_t>(*address), text.substr(colon + 1));
}

// A hub or device option at argv[i]; i moves past its value. A device option names a device
// once: given twice, the second would silently win.
Parsed parseHubChange(int argc, char** argv, int& i, HubChanges& changes) {
  const std::string option = argv[i];
  const bool deviceOption =
      option == "--device-password" || option == "--bind-results" || option == "--device-product";
  const bool addressOption = option == "--unasked-password" || option == "--use-request";
  if (!deviceOption && !addressOption && option != "--name" && option != "--serial" &&
      option != "--firmware") {
    return Parsed::NotOne;
  }
  if (i + 1 >= argc) return Parsed::Bad;
  const std::string value = argv[++i];
  if (addressOption) {
    const auto address = parseDigits(value, std::numeric_limits<std::uint32_t>::max());
    if (!address) return Parsed::Bad;
    (option == "--use-request" ? changes.useRequests : changes.unaskedPasswordRequests)
        .push_back(static_cast<std::uint32_t>(*address));
    return Parsed::Taken;
  }
  if (option == "--name") {
    changes.serverName = value;
    return Parsed::Taken;
  }
  if (option == "--serial") {
    changes.serverSerial = value;
    return Parsed::Taken;
  }
  if (option == "--firmware") {
    changes.firmware = parseFirmware(value);
    return changes.firmware ? Parsed::Taken : Parsed::Bad;
  }
  const auto addressed = parseDeviceValue(value);
  if (!addressed) return Parsed::Bad;
  const auto& [address, text] = *addressed;
  bool added = false;
  if (option == "--device-password") {
    added = changes.passwords.emplace(address, text).second;
  } else if (option == "--device-product") {
    added = changes.products.emplace(address, text).second;
  } else {
    const auto results = parseBindResults(text);
    added = results && changes.bindResults.emplace(address, *results).second;
  }
  return added ? Parsed::Taken : Parsed::Bad;
}

// False when a device option names a device that the hub does not offer.
bool applyHubChanges(const HubChanges& changes, SimHubOptions& hub) {
  if (changes.serverName) hub.loginAck.serverName = *changes.serverName;
  if (changes.serverSerial) hub.loginAck.serverSerial = *changes.serverSerial;
  if (changes.firmware) {
    hub.loginAck.serverMajor = (*changes.firmware)[0];
    hub.loginAck.serverMinor = (*changes.firmware)[1];
    hub.loginAck.serverRevision = (*changes.firmware)[2];
  }
  const auto deviceAt = [&](std::uint32_t address) -> SimHubOptions::Device* {
    for (SimHubOptions::Device& device : hub.devices) {
      if (device.info.address == address) return &device;
    }
    return nullptr;
  };
  // Each value to its device: false when one names no device of the hub.
  const auto setEach = [&](const auto& values, auto set) {
    for (const auto& [address, value] : values) {
      SimHubOptions::Device* device = deviceAt(address);
      if (!device) return false;
      set(*device, value);
    }
    return true;
  };
  if (!setEach(changes.passwords,
               [](SimHubOptions::Device& device, const std::string& password) {
                 device.password = password;
               }) ||
      !setEach(changes.products,
               [](SimHubOptions::Device& device, const std::string& product) {
                 device.info.product = product;
               }) ||
      !setEach(changes.bindResults,
               [](SimHubOptions::Device& device, const SimHubOptions::BindResults& results) {
                 device.bindResults = results;
               })) {
    return false;
  }
  for (const auto* addresses : {&changes.unaskedPasswordRequests, &changes.useRequests}) {
    for (const std::uint32_t address : *addresses) {
      if (!deviceAt(address)) return false;
    }
  }
  hub.unaskedPasswordRequests = changes.unaskedPasswordRequests;
  hub.useRequests = changes.useRequests;
  return true;
}

// "KIND:N" of --flood.
std::optional<SimHubOptions::Flood> parseFlood(const std::string& text) {
  using Kind = SimHubOptions::Flood::Kind;
  static const std::map<std::string, Kind> kinds = {
      {"device-unbind-errors", Kind::DeviceUnbindErrors},
      {"group-unbind-errors", Kind::GroupUnbindErrors},
      {"device-records", Kind::DeviceRecords},
      {"group-records", Kind::GroupRecords},
      {"new-device-records", Kind::NewDeviceRecords}};
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) return std::nullopt;
  const auto kind = kinds.find(text.substr(0, colon));
  const auto count = parseDigits(text.substr(colon + 1), 10000000);
  if (kind == kinds.end() || !count) return std::nullopt;
  return SimHubOptions::Flood{kind->second, static_cast<std::size_t>(*count)};
}

std::optional<HubSimulator::Options> parseOptions(int argc, char** argv) {
  HubSimulator::Options options;
  bool tlsMinimumGiven = false;
  SimUsbKnobs knobs;
  bool knobsGiven = false;
  HubChanges changes;
  std::size_t serverTexts = 0;
  std::size_t largeServerTextBytes = 0;
  bool largeServerTextOneLine = false;
  std::size_t passwordAnswerRepeats = 0;
  std::vector<SimHubOptions::Flood> floods;
  bool holdLoginAnswer = false;
  for (int i = 1; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    const Parsed knob = parseUsbKnob(argc, argv, i, knobs);
    if (knob == Parsed::Bad) return std::nullopt;
    knobsGiven = knobsGiven || knob == Parsed::Taken;
    if (knob == Parsed::Taken) continue;
    const Parsed change = parseHubChange(argc, argv, i, changes);
    if (change == Parsed::Bad) return std::nullopt;
    if (change == Parsed::Taken) continue;
    if (std::strcmp(argv[i], "--listen") == 0 && hasValue) {
      options.listenAddress = argv[++i];
    } else if (std::strcmp(argv[i], "--port") == 0 && hasValue) {
      const auto port = parseNumber(argv[++i], std::numeric_limits<std::uint16_t>::max());
      if (!port) return std::nullopt;
      options.port = static_cast<std::uint16_t>(*port);
    } else if (std::strcmp(argv[i], "--compression-limit") == 0 && hasValue) {
      const auto limit = parseNumber(argv[++i], std::numeric_limits<std::uint32_t>::max());
      if (!limit) return std::nullopt;
      options.compressionLimit = static_cast<std::uint32_t>(*limit);
    } else if (std::strcmp(argv[i], "--server-texts") == 0 && hasValue) {
      const auto count = parseNumber(argv[++i], 1000000);
      if (!count) return std::nullopt;
      serverTexts = *count;
    } else if (std::strcmp(argv[i], "--repeat-password-required") == 0 && hasValue) {
      const auto count = parseNumber(argv[++i], 1000000);
      if (!count) return std::nullopt;
      passwordAnswerRepeats = *count;
    } else if (std::strcmp(argv[i], "--large-server-text") == 0 && hasValue) {
      // The hub's largest message, less the header, the unread bytes and the end byte.
      const auto bytes = parseNumber(argv[++i], 8388608);
      if (!bytes) return std::nullopt;
      largeServerTextBytes = *bytes;
    } else if (std::strcmp(argv[i], "--large-server-text-one-line") == 0) {
      largeServerTextOneLine = true;
    } else if (std::strcmp(argv[i], "--flood") == 0 && hasValue) {
      const auto flood = parseFlood(argv[++i]);
      if (!flood) return std::nullopt;
      floods.push_back(*flood);
    } else if (std::strcmp(argv[i], "--tls") == 0) {
      options.tls = true;
    } else if (std::strcmp(argv[i], "--hold-login-answer") == 0) {
      holdLoginAnswer = true;
    } else if (std::strcmp(argv[i], "--tls-min") == 0 && hasValue) {
      const char* version = argv[++i];
      if (std::strcmp(version, "1.2") != 0 && std::strcmp(version, "1.3") != 0) return std::nullopt;
      options.minimumTlsVersion = version[2] == '2' ? TLS1_2_VERSION : TLS1_3_VERSION;
      tlsMinimumGiven = true;
    } else if (std::strcmp(argv[i], "--model") == 0 && hasValue) {
      if (std::strcmp(argv[++i], "demo") != 0) return std::nullopt;
      options.hub = simdemo::demoHub();
    } else {
      return std::nullopt;
    }
  }
  if (tlsMinimumGiven && !options.tls) return std::nullopt;
  if (knobsGiven && options.hub.devices.empty()) return std::nullopt;
  if (!applyHubChanges(changes, options.hub)) return std::nullopt;
  options.hub.serverTexts = serverTexts;
  options.hub.largeServerTextBytes = largeServerTextBytes;
  options.hub.largeServerTextOneLine = largeServerTextOneLine;
  options.hub.passwordAnswerRepeats = passwordAnswerRepeats;
  options.hub.floods = floods;
  if (holdLoginAnswer) options.hub.loginAckTiming = SimHubOptions::LoginAckTiming::Never;
  for (SimHubOptions::Device& device : options.hub.devices) {
    if (device.usb) device.usb = knobs;
  }
  return options;
}

void printMessage(const SimMessage& message) {
  std::printf("message type %u address %u length %u ", static_cast<unsigned>(message.type()),
              message.address(), message.length());
  if (message.compressedSize == 0) {
    std::printf("raw\n");
  } else {
    std::printf("compressed to %u bytes\n", message.compressedSize);
  }
}

// How much of the hub's report is printed. All but the protocol errors belong to one
// connection and start afresh with the next, which the new connection's identifier tells.
struct Printed {
  std::optional<SimUuid> connection;
  bool login = false;
  std::size_t powerControls = 0;
  std::size_t devicePasswords = 0;
  std::size_t protocolErrors = 0;
};

void printNewInReport(const SimHubReport& report, Printed& printed) {
  // Two connections may come and go between two looks at the report.
  if (report.uuid != printed.connection) {
    printed.connection = report.uuid;
    printed.login = false;
    printed.powerControls = 0;
    printed.devicePasswords = 0;
  }
  if (report.loginDone && !printed.login) {
    std::printf("client logged in: client id \"%s\", host \"%s\", manager %s\n",
                report.login->clientId.c_str(), report.login->hostName.c_str(),
                report.login->managerVersion.c_str());
  }
  printed.login = report.loginDone;
  for (; printed.powerControls < report.powerControls.size(); ++printed.powerControls) {
    const SimHubReport::PowerControl& control = report.powerControls[printed.powerControls];
    std::printf("power control address %u action %d value %u\n", control.address,
                static_cast<int>(control.action), control.value);
  }
  for (; printed.devicePasswords < report.devicePasswords.size(); ++printed.devicePasswords) {
    const SimHubReport::DevicePassword& password = report.devicePasswords[printed.devicePasswords];
    std::printf("device password address %u digest %s\n", password.address,
                password.digestHex.c_str());
  }
  for (; printed.protocolErrors < report.protocolErrors.size(); ++printed.protocolErrors) {
    std::printf("unexpected of a client: %s\n",
                report.protocolErrors[printed.protocolErrors].c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parseOptions(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: %s [--listen ADDRESS] [--port N] [--compression-limit N]"
                 " [--tls [--tls-min 1.2|1.3]] [--hold-login-answer]"
                 " [--name TEXT] [--serial TEXT] [--firmware MAJOR.MINOR.REVISION]"
                 " [--server-texts N] [--large-server-text BYTES [--large-server-text-one-line]]"
                 " [--repeat-password-required N]"
                 " [--model demo [--device-password ADDRESS:TEXT]"
                 " [--bind-results ADDRESS:R1,R2,...] [--unasked-password ADDRESS]"
                 " [--use-request ADDRESS] [--flood KIND:N]"
                 " [--usb-delay MS] [--usb-duplicate]"
                 " [--usb-late] [--usb-wrong-tag] [--usb-answer-address N] [--usb-truncate N]"
                 " [--usb-stall ENDPOINT] [--usb-iso-short-every K]"
                 " [--usb-interrupt-period MS]]\n",
                 argv[0]);
    return 2;
  }
  const sigset_t stopSignals = blockStopSignals();
  try {
    HubSimulator::Options chosen = *options;
    if (chosen.tls) {
      chosen.certificate = SimCertificates::shared().selfSigned;
      std::printf("TLS certificate SHA-256 fingerprint %s\n",
                  SimCertificates::sha256Fingerprint(chosen.certificate.certificatePem).c_str());
    }
    HubSimulator simulator(chosen);
    std::printf("listening on %s:%u\n", chosen.listenAddress.c_str(),
                static_cast<unsigned>(simulator.port()));
    std::fflush(stdout);
    std::size_t reportedErrors = 0;
    std::size_t reportedFailures = 0;
    Printed printed;
    const timespec noWait{0, 0};
    while (sigtimedwait(&stopSignals, nullptr, &noWait) < 0) {
      if (const auto message = simulator.nextMessage(std::chrono::milliseconds(200))) {
        printMessage(*message);
      }
      const auto errors = simulator.frameErrors();
      for (; reportedErrors < errors.size(); ++reportedErrors) {
        std::printf("bad frame: %s\n", errors[reportedErrors].c_str());
      }
      const auto failures = simulator.tlsFailures();
      for (; reportedFailures < failures.size(); ++reportedFailures) {
        std::printf("%s\n", failures[reportedFailures].c_str());
      }
      printNewInReport(simulator.hubReport(), printed);
      std::fflush(stdout);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
