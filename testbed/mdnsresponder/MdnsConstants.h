#pragma once
// The numbers of the DNS message layout (RFC 1035) and of multicast DNS (RFC 6762) that the
// responder reads and writes.
#include <cstddef>
#include <cstdint>

namespace mdns {

constexpr std::uint16_t kPort = 5353;
constexpr const char* kIpv4Group = "224.0.0.251";
constexpr const char* kIpv6Group = "ff02::fb";

constexpr std::size_t kHeaderSize = 12;
constexpr std::uint16_t kResponseFlag = 0x8000;
constexpr std::uint16_t kAuthoritativeAnswerFlags = 0x8400;

constexpr std::uint16_t kTypeA = 1;
constexpr std::uint16_t kTypePtr = 12;
constexpr std::uint16_t kTypeTxt = 16;
constexpr std::uint16_t kTypeAaaa = 28;
constexpr std::uint16_t kTypeSrv = 33;
constexpr std::uint16_t kTypeAny = 255;

constexpr std::uint16_t kClassIn = 1;
constexpr std::uint16_t kClassAny = 255;
// In a question it asks for a unicast answer; in a record it tells caches to drop older ones.
constexpr std::uint16_t kClassTopBit = 0x8000;

constexpr std::size_t kMaxLabelLength = 63;
constexpr std::size_t kMaxNameLength = 255;
constexpr std::uint8_t kPointerBits = 0xC0;

}  // namespace mdns
