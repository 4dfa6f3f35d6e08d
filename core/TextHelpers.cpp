#include "TextHelpers.h"

#include <climits>
#include <cstdlib>

int toInt(const wxString& text) {
  const wxScopedCharBuffer utf8 = text.utf8_str();
  const long long value = std::strtoll(utf8.data(), nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

std::uint32_t toUnsigned32(const wxString& text) {
  const wxScopedCharBuffer utf8 = text.utf8_str();
  return static_cast<std::uint32_t>(std::strtoull(utf8.data(), nullptr, 10));
}
