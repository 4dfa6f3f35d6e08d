/*
 * Takes a newly attached device through its first control requests and records the outcome in one
 * VhciEnumerationReport. The requests run strictly one after another, because later ones are built
 * from earlier answers: the configuration header gives the size of the full read, the device
 * descriptor the string indexes. Enumeration::ask is the one way to the wire and fills the
 * report's error itself, so its callers only have to return. One deadline covers the whole
 * sequence, so a slow answer leaves less time for the rest.
 */
#include "testbed/vhcisim/VhciEnumeration.h"

#include <cstdio>
#include <optional>

#include "testbed/vhcisim/VhciDescriptors.h"
#include "testbed/vhcisim/VhciRequests.h"

namespace {

constexpr std::uint8_t kToDevice = 0x00;
constexpr std::uint8_t kFromDevice = 0x80;
constexpr std::uint16_t kFirstReadLength = 64;
constexpr std::uint16_t kConfigurationHeaderLength = 9;
constexpr std::uint16_t kStringReadLength = 255;
constexpr std::uint16_t kEnglishUs = 0x0409;
// A usbip device is always the only one behind its port; any address the controller gives
// it will do.
constexpr std::uint16_t kAddress = 2;

class Enumeration {
 public:
  Enumeration(VhciPeer& device, VhciPeer::Deadline until, VhciEnumerationReport& into)
      : peer(device), deadline(until), report(into) {}

  // The IN data of a request, or nothing when it failed (the report says why). minimum: the
  // fewest bytes that count as an answer.
  std::optional<std::vector<std::uint8_t>> ask(const char* what, std::uint8_t requestType,
                                               std::uint8_t request, std::uint16_t value,
                                               std::uint16_t index, std::uint16_t length,
                                               std::size_t minimum) {
    std::string error;
    const auto completion = vhcirequest::run(
        peer, vhcirequest::control(requestType, request, value, index, length), deadline, error);
    // Without a completion there is no status to log, so the report gets an error but no step
    // line.
    if (!completion) {
      report.error = std::string(what) + ": " + error;
      return std::nullopt;
    }
    char line[160];
    std::snprintf(line, sizeof line, "%s: status %d, %d bytes", what, completion->status,
                  completion->actualLength);
    report.steps.push_back(line);
    // The step line is already stored, so a refused answer still shows in the report. Requests
    // without a data stage pass 0 as minimum and are judged by the status alone.
    if (completion->status != 0 || completion->data.size() < minimum) {
      report.error = line;
      return std::nullopt;
    }
    return completion->data;
  }

  std::optional<std::string> askString(const char* what, std::uint8_t index,
                                       std::uint16_t language) {
    // The value carries the descriptor type in its high byte and the index in its low byte: string
    // 2 is asked for as 0x0302.
    const auto descriptor = ask(what, kFromDevice, vhcidesc::kGetDescriptor,
                                static_cast<std::uint16_t>(vhcidesc::kStringType << 8 | index),
                                language, kStringReadLength, 2);
    if (!descriptor) return std::nullopt;
    return vhcidesc::text(*descriptor);
  }

 private:
  // Borrowed, so both must outlive this object; the report is the same one that enumerateDevice
  // returns.
  VhciPeer& peer;
  const VhciPeer::Deadline deadline;
  VhciEnumerationReport& report;
};

bool readStrings(Enumeration& run, VhciEnumerationReport& report) {
  const std::uint8_t manufacturer = vhcidesc::byteAt(report.deviceDescriptor, 14);
  const std::uint8_t product = vhcidesc::byteAt(report.deviceDescriptor, 15);
  const std::uint8_t serial = vhcidesc::byteAt(report.deviceDescriptor, 16);
  // Index 0 means that the device has no such string. With none at all, even the language list is
  // not requested.
  if (manufacturer == 0 && product == 0 && serial == 0) return true;
  // Four bytes are the two-byte descriptor header and one language id, the shortest list of any
  // use.
  const auto zero = run.ask("string descriptor 0", kFromDevice, vhcidesc::kGetDescriptor,
                            vhcidesc::kStringType << 8, 0, kStringReadLength, 4);
  if (!zero) return false;
  report.languages = vhcidesc::languages(*zero);
  const std::uint16_t language = report.languages.empty() ? kEnglishUs : report.languages.front();
  // The into members refer to the report's own fields, so strings read before a failure stay in
  // the report.
  const struct {
    const char* what;
    std::uint8_t index;
    std::string& into;
  } strings[] = {{"iManufacturer", manufacturer, report.manufacturer},
                 {"iProduct", product, report.product},
                 {"iSerialNumber", serial, report.serial}};
  for (const auto& string : strings) {
    if (string.index == 0) continue;
    const auto found = run.askString(string.what, string.index, language);
    if (!found) return false;
    string.into = *found;
  }
  return true;
}

}  // namespace

VhciEnumerationReport enumerateDevice(VhciPeer& peer, bool raw, VhciPeer::Deadline deadline) {
  VhciEnumerationReport report;
  Enumeration run(peer, deadline, report);
  // Success without data is an optional holding an empty vector, which still tests as true here.
  if (raw && !run.ask("SET_ADDRESS", kToDevice, vhcidesc::kSetAddress, kAddress, 0, 0, 0)) {
    return report;
  }
  const std::uint16_t device = vhcidesc::kDeviceType << 8;
  // Eight bytes are enough here, as they reach bMaxPacketSize0 at offset 7. The data is dropped;
  // only the second read, which must bring all 18 bytes, is kept.
  if (!run.ask("device descriptor (64)", kFromDevice, vhcidesc::kGetDescriptor, device, 0,
               kFirstReadLength, 8)) {
    return report;
  }
  const auto descriptor =
      run.ask("device descriptor", kFromDevice, vhcidesc::kGetDescriptor, device, 0,
              vhcidesc::kDeviceDescriptorLength, vhcidesc::kDeviceDescriptorLength);
  if (!descriptor) return report;
  report.deviceDescriptor = *descriptor;

  const std::uint16_t configuration = vhcidesc::kConfigurationType << 8;
  const auto header = run.ask("configuration descriptor (9)", kFromDevice,
                              vhcidesc::kGetDescriptor, configuration, 0,
                              kConfigurationHeaderLength, kConfigurationHeaderLength);
  if (!header) return report;
  // wTotalLength covers the configuration with all its interfaces and endpoints. Bytes 0x20 0x00
  // at offset 2 give 32, and the next read then fails with fewer than 32 bytes.
  const std::uint16_t total = vhcidesc::wordAt(*header, 2);
  const auto whole = run.ask("configuration descriptor", kFromDevice, vhcidesc::kGetDescriptor,
                             configuration, 0, total, total);
  if (!whole) return report;
  report.configuration = *whole;

  if (!readStrings(run, report)) return report;

  // Offset 5 is bConfigurationValue, the number that SET_CONFIGURATION expects rather than the
  // descriptor's index.
  const std::uint8_t value = vhcidesc::byteAt(report.configuration, 5);
  if (!run.ask("SET_CONFIGURATION", kToDevice, vhcidesc::kSetConfiguration, value, 0, 0, 0)) {
    return report;
  }
  report.configurationValue = value;
  report.completed = true;
  return report;
}
