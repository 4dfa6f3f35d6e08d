/*
 * Converts attribute text to fixed-width values, independent of the platform's long. Numbers are
 * parsed in 64 bits and then narrowed, Base64 is decoded through a small bit buffer, and dates go
 * through the C library's local time.
 */
#include "StateAttributeText.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <time.h>

namespace {

constexpr std::uint32_t kUnsignedMaximum = std::numeric_limits<std::uint32_t>::max();
constexpr std::time_t kLastDate = std::numeric_limits<std::int32_t>::max();

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::int32_t stateNumber(const char* text) {
  const long long value = std::strtoll(text, nullptr, 10);
  // strtoll saturates on overflow, so even longer numbers end at the right bound.
  if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (value < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

std::uint32_t stateUnsigned(const char* text) {
  while (std::isspace(static_cast<unsigned char>(*text))) ++text;
  const bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  // Without this check strtoull would accept a second sign, as in "--5".
  if (!std::isdigit(static_cast<unsigned char>(*text))) return 0;
  errno = 0;
  const unsigned long long magnitude = std::strtoull(text, nullptr, 10);
  if (errno == ERANGE || magnitude > kUnsignedMaximum) return kUnsignedMaximum;
  const auto value = static_cast<std::uint32_t>(magnitude);
  // The range check came before the negation: "-1" has magnitude 1 and wraps to 4294967295.
  return negative ? static_cast<std::uint32_t>(0u - value) : value;
}

bool stateFlag(const char* text) { return std::strcmp(text, "true") == 0; }

void stateBytes(const char* text, std::uint8_t* bytes, std::size_t size) {
  std::memset(bytes, 0, size);
  std::size_t filled = 0;
  unsigned bits = 0;
  unsigned pending = 0;
  for (; *text; ++text) {
    const int value = base64Value(*text);
    if (value < 0) return;
    // For "TW", 19 and 22 make 1238 in 12 bits; the top eight give 77, and the low four, 6, stay
    // pending.
    pending = (pending << 6) | static_cast<unsigned>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      if (filled == size) return;
      bytes[filled++] = static_cast<std::uint8_t>(pending >> bits);
      pending &= (1u << bits) - 1;
    }
  }
}

std::time_t stateDate(const char* text) {
  std::tm parts{};
  if (!strptime(text, "%Y-%m-%dT%H:%M:%S", &parts)) return -1;
  // Lets mktime work out whether daylight saving applies on that date.
  parts.tm_isdst = -1;
  const std::time_t seconds = mktime(&parts);
  if (seconds < 0 || seconds >= kLastDate) return -1;
  return seconds;
}
