#pragma once
// Whole decimal numbers in the testbed programs' options.
#include <cerrno>
#include <cstdlib>
#include <optional>

// The whole text as a decimal number no larger than maximum; nothing otherwise.
inline std::optional<unsigned long> parseNumber(const char* text, unsigned long maximum) {
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value > maximum) return std::nullopt;
  return value;
}
