#pragma once
// The numbers of DNS messages (RFC 1035) as multicast DNS (RFC 6762) uses them.
#include <cstddef>
#include <cstdint>

namespace mdnswire {

constexpr std::uint16_t kPort = 5353;
constexpr const char* kIpv4Group = "224.0.0.251";
constexpr const char* kIpv6Group = "ff02::fb";
// Big enough for any query this program sends and for the answers it reads; longer
// datagrams are read cut to it.
constexpr std::size_t kDatagramSize = 2048;
constexpr int kMaxSockets = 32;
constexpr std::size_t kHeaderSize = 12;
// A question's type and class, after its name.
constexpr std::size_t kQuestionFields = 4;

constexpr std::uint16_t kTypeA = 1;
constexpr std::uint16_t kTypePtr = 12;
constexpr std::uint16_t kTypeTxt = 16;
constexpr std::uint16_t kTypeAaaa = 28;
constexpr std::uint16_t kTypeSrv = 33;

constexpr std::uint16_t kClassIn = 1;
constexpr std::uint16_t kClassAny = 255;
constexpr std::uint16_t kUnicastResponse = 0x8000;

// The caller has checked that the bytes lie inside the message.
inline std::uint16_t read16(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

inline std::uint32_t read32(const std::uint8_t* bytes) {
  return (std::uint32_t{read16(bytes)} << 16) | read16(bytes + 2);
}

// The IPv4 addresses a hub uses inside itself (169.254.100.100 and 192.168.210.1), as the
// four bytes of an A record.
inline bool isHubInternal(const std::uint8_t* ip4) {
  const std::uint32_t address = read32(ip4);
  return address == 0xA9FE6464 || address == 0xC0A8D201;
}

}  // namespace mdnswire
