/*
 * Converts between wxString and fixed-width message fields, bounding each read and write by the
 * width given.
 */
#include "MessageText.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "core/SystemText.h"
#include "core/Utf8Text.h"

namespace {

std::size_t fieldTextLength(const std::uint8_t* field, std::size_t width) {
  const void* zero = std::memchr(field, 0, width);
  // A field filled to its last byte has no zero and counts in full.
  return zero ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - field) : width;
}

}  // namespace

wxString readUtf8Field(const std::uint8_t* field, std::size_t width) {
  return textFromUtf8OrEmpty(
      std::string_view(reinterpret_cast<const char*>(field), fieldTextLength(field, width)));
}

wxString readLocaleField(const std::uint8_t* field, std::size_t width) {
  return textFromSystem(
             std::string_view(reinterpret_cast<const char*>(field), fieldTextLength(field, width)))
      .value_or(wxString());
}

void writeUtf8Field(std::uint8_t* field, std::size_t width, const wxString& text) {
  std::memset(field, 0, width);
  // With a width of 0, width - 1 below would wrap to a huge length.
  if (width == 0) return;
  const wxScopedCharBuffer utf8 = text.utf8_str();
  // A 64-byte field takes at most 63 bytes of text.
  std::memcpy(field, utf8.data(), std::min(utf8.length(), width - 1));
}
