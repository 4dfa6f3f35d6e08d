// hubsim: a stand-in hub on the loopback interface for trying a client by hand.
//
//   hubsim [--port N] [--compression-limit N] [--tls [--tls-min 1.2]] [--model demo [knobs]]
//
// The knobs set every demo device's misbehaviour (SimUsbKnobs): --usb-delay MS,
// --usb-duplicate, --usb-late, --usb-wrong-tag, --usb-answer-address N, --usb-truncate N,
// --usb-stall ENDPOINT (decimal, 129 for 0x81), --usb-iso-short-every K and
// --usb-interrupt-period MS.
//
// With --tls it speaks TLS 1.3 (and 1.2 too with --tls-min 1.2) with a self-signed
// certificate made at start, whose SHA-256 fingerprint it prints for comparing with what a
// client pinned. It logs in any client and answers its pings and requests; with --model demo
// it offers the groups and devices of the demo hub (SimDemoHub), else none. Prints the port it
// listens on, then one line for every message a client sends, every login, every bad frame,
// every failed TLS session and everything a client did that a hub would not expect, until
// SIGINT or SIGTERM.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <limits>
#include <optional>

#include "testbed/CommandLineNumber.h"
#include "testbed/StopSignals.h"
#include "testbed/hubsim/HubSimulator.h"
#include "testbed/hubsim/SimCertificates.h"
#include "testbed/hubsim/SimDemoHub.h"

namespace {

enum class Knob { NotOne, Taken, Bad };

// A knob of the simulated USB devices at argv[i]; i moves past a value it takes.
Knob parseUsbKnob(int argc, char** argv, int& i, SimUsbKnobs& knobs) {
  const char* name = argv[i];
  const auto flag = [&](const char* wanted, bool& knob) {
    if (std::strcmp(name, wanted) != 0) return false;
    knob = true;
    return true;
  };
  if (flag("--usb-duplicate", knobs.duplicateAnswers) || flag("--usb-late", knobs.answerUnlinked) ||
      flag("--usb-wrong-tag", knobs.wrongTag)) {
    return Knob::Taken;
  }
  const char* const valued[] = {"--usb-delay", "--usb-answer-address",  "--usb-truncate",
                                "--usb-stall", "--usb-iso-short-every", "--usb-interrupt-period"};
  const auto known = std::find_if(std::begin(valued), std::end(valued), [&](const char* option) {
    return std::strcmp(name, option) == 0;
  });
  if (known == std::end(valued)) return Knob::NotOne;
  if (i + 1 >= argc) return Knob::Bad;
  const auto value = parseNumber(argv[++i], std::numeric_limits<std::uint32_t>::max());
  if (!value) return Knob::Bad;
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
      if (number > 0xFF) return Knob::Bad;
      knobs.stalledEndpoint = static_cast<std::uint8_t>(number);
      break;
    case 4:
      knobs.isoShortEvery = number;
      break;
    default:
      knobs.interruptPeriod = std::chrono::milliseconds(number);
  }
  return Knob::Taken;
}

std::optional<HubSimulator::Options> parseOptions(int argc, char** argv) {
  HubSimulator::Options options;
  bool tlsMinimumGiven = false;
  SimUsbKnobs knobs;
  bool knobsGiven = false;
  for (int i = 1; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    const Knob knob = parseUsbKnob(argc, argv, i, knobs);
    if (knob == Knob::Bad) return std::nullopt;
    if (knob == Knob::Taken) {
      knobsGiven = true;
    } else if (std::strcmp(argv[i], "--port") == 0 && hasValue) {
      const auto port = parseNumber(argv[++i], std::numeric_limits<std::uint16_t>::max());
      if (!port) return std::nullopt;
      options.port = static_cast<std::uint16_t>(*port);
    } else if (std::strcmp(argv[i], "--compression-limit") == 0 && hasValue) {
      const auto limit = parseNumber(argv[++i], std::numeric_limits<std::uint32_t>::max());
      if (!limit) return std::nullopt;
      options.compressionLimit = static_cast<std::uint32_t>(*limit);
    } else if (std::strcmp(argv[i], "--tls") == 0) {
      options.tls = true;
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

// Once per login: the report starts afresh with every connection.
void printLogin(const SimHubReport& report, bool& printed) {
  if (report.loginDone && !printed) {
    std::printf("client logged in: client id \"%s\", host \"%s\", manager %s\n",
                report.login->clientId.c_str(), report.login->hostName.c_str(),
                report.login->managerVersion.c_str());
  }
  printed = report.loginDone;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parseOptions(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: %s [--port N] [--compression-limit N] [--tls [--tls-min 1.2|1.3]]"
                 " [--model demo [--usb-delay MS] [--usb-duplicate] [--usb-late]"
                 " [--usb-wrong-tag] [--usb-answer-address N] [--usb-truncate N]"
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
    std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>(simulator.port()));
    std::fflush(stdout);
    std::size_t reportedErrors = 0;
    std::size_t reportedFailures = 0;
    std::size_t reportedProtocolErrors = 0;
    bool loginPrinted = false;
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
      const SimHubReport report = simulator.hubReport();
      printLogin(report, loginPrinted);
      for (; reportedProtocolErrors < report.protocolErrors.size(); ++reportedProtocolErrors) {
        std::printf("unexpected of a client: %s\n",
                    report.protocolErrors[reportedProtocolErrors].c_str());
      }
      std::fflush(stdout);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
