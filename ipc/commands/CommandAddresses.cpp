#include "CommandAddresses.h"

#include "core/TextHelpers.h"
#include "engine/HubNames.h"

namespace {

constexpr unsigned kConnectionIdShift = 32;
// The bits of a one-number address that hold the connection id and the number.
constexpr unsigned kNumberedAddressBits = 48;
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

// "<hub name>.<number>", or one decimal number whose low 32 bits are the number and bits 32
// to 47 the connection id (no lookup). The bits above are dropped; when `onlyAsListed` is set,
// the number is refused unless it is one the reports show: a connection id, which is never 0,
// and nothing above it.
std::optional<HubAndNumber> parseAddress(const wxString& text, const ConnectionRecords& records,
                                         bool onlyAsListed) {
  if (text.Contains(".")) return parseHubAndNumber(text, records);
  const auto number = toWholeUnsigned64(text);
  if (!number) return std::nullopt;
  const HubAndNumber parsed{static_cast<std::uint16_t>(*number >> kConnectionIdShift),
                            static_cast<std::uint32_t>(*number)};
  if (onlyAsListed && ((*number >> kNumberedAddressBits) != 0 || parsed.connectionId == 0)) {
    return std::nullopt;
  }
  return parsed;
}

}  // namespace

std::optional<DeviceAddress> parseDeviceAddress(const wxString& text,
                                                const ConnectionRecords& records) {
  const auto parsed = parseAddress(text, records, false);
  if (!parsed) return std::nullopt;
  return DeviceAddress{parsed->number, parsed->connectionId};
}

// Groups are one byte on the hub link: a larger number would name another group once
// narrowed, so it is refused as 0 is. The one-number form is taken only as the reports show
// a group whose hub cannot be named: any other bare number is no group address, so a mistyped
// one is refused at once rather than sent to a connection that cannot exist.
std::optional<GroupAddress> parseGroupAddress(const wxString& text,
                                              const ConnectionRecords& records) {
  const auto parsed = parseAddress(text, records, true);
  if (!parsed || parsed->number == 0 || parsed->number > kLargestGroup) return std::nullopt;
  return GroupAddress{static_cast<std::uint8_t>(parsed->number), parsed->connectionId};
}
