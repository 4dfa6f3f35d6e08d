#pragma once
#include <cstdint>

// Unaligned big-endian (network order) access to usbip bytes; headers are never cast in place.
namespace be {

inline std::uint32_t get32(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}
inline std::int32_t getSigned32(const std::uint8_t* p) {
  return static_cast<std::int32_t>(get32(p));
}

inline void put32(std::uint8_t* p, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

}  // namespace be
