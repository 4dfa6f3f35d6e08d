#pragma once
// What the usbip peer's workloads found. A workload that could not finish says why in error;
// what it found until then stays filled in.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct VhciEnumerationReport {
  bool completed = false;
  std::string error;
  std::vector<std::uint8_t> deviceDescriptor;  // the 18-byte answer
  std::vector<std::uint8_t> configuration;     // all wTotalLength bytes
  std::vector<std::uint16_t> languages;        // from string descriptor 0
  std::string manufacturer;
  std::string product;
  std::string serial;
  std::uint8_t configurationValue = 0;  // the one set
  // One line per request, in order: what was asked and what came back.
  std::vector<std::string> steps;
};

struct VhciBulkOptions {
  std::size_t bytes = 65536;
  std::size_t chunk = 4096;
  std::size_t bytesPerSecond = 0;  // 0: as fast as the device answers
  // Chunks submitted before the first of them is awaited, each way.
  std::size_t inFlight = 1;
  // 0: the first bulk endpoints of that direction in the device's first configuration.
  std::uint8_t outEndpoint = 0;
  std::uint8_t inEndpoint = 0;
};

struct VhciBulkReport {
  bool completed = false;
  std::string error;
  std::uint8_t outEndpoint = 0;
  std::uint8_t inEndpoint = 0;
  std::size_t bytesOut = 0;
  std::size_t bytesIn = 0;
  // Transfers that failed or came back short, and chunks that did not read back as written.
  std::size_t errors = 0;
  // From the first chunk sent to the last one read back.
  std::chrono::steady_clock::duration elapsed{};
};

struct VhciUnlinkReport {
  bool completed = false;
  std::string error;
  std::uint32_t submitSeqnum = 0;
  std::uint32_t unlinkSeqnum = 0;
  std::int32_t unlinkStatus = 0;
  // Whether the request got its own RET_SUBMIT, and whether that came before the RET_UNLINK.
  bool submitAnswered = false;
  bool submitBeforeUnlink = false;
  std::int32_t submitStatus = 0;  // of the RET_SUBMIT, or the status the unlink gave it
};
