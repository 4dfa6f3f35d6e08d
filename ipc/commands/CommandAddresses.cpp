#include "CommandAddresses.h"

#include "core/TextHelpers.h"
#include "engine/HubNames.h"

namespace {

constexpr unsigned kConnectionIdShift = 32;
constexpr std::uint32_t kLargestGroup = 255;

struct HubAndNumber {
  std::uint16_t connectionId = 0;
  std::uint32_t number = 0;
};

// "<hub name>.<number>" with a number that fits 32 bits and a hub that has a record.
std::optional<HubAndNumber> parseHubAndNumber(const wxString& text,
                                              const ConnectionRecords& records) {
  const auto number = toWholeUnsigned32(text.AfterLast('.'));
  if (!number) return std::nullopt;
  const auto connectionId = getConnectionIdByHubName(records, text.BeforeLast('.'));
  if (!connectionId) return std::nullopt;
  return HubAndNumber{*connectionId, *number};
}

}  // namespace

std::optional<DeviceAddress> parseDeviceAddress(const wxString& text,
                                                const ConnectionRecords& records) {
  if (!text.Contains(".")) {
    const auto number = toWholeUnsigned64(text);
    if (!number) return std::nullopt;
    return DeviceAddress{static_cast<std::uint32_t>(*number),
                         static_cast<std::uint16_t>(*number >> kConnectionIdShift)};
  }
  const auto parsed = parseHubAndNumber(text, records);
  if (!parsed) return std::nullopt;
  return DeviceAddress{parsed->number, parsed->connectionId};
}

// Groups are one byte on the hub link: a larger number would name another group once
// narrowed, so it is refused as 0 is.
std::optional<GroupAddress> parseGroupAddress(const wxString& text,
                                              const ConnectionRecords& records) {
  if (!text.Contains(".")) return std::nullopt;
  const auto parsed = parseHubAndNumber(text, records);
  if (!parsed || parsed->number == 0 || parsed->number > kLargestGroup) return std::nullopt;
  return GroupAddress{static_cast<std::uint8_t>(parsed->number), parsed->connectionId};
}
