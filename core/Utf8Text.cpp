/*
 * Checks, decodes and encodes UTF-8 for wxString. Decoding and checking both step through the
 * bytes with sequenceLength, which measures one sequence at a time, and bytes reach wxWidgets'
 * unchecked conversion only after that test. Encoding applies the matching rule to code points
 * through isScalarValue, so both directions accept the same set of characters. The functions share
 * no state.
 */
#include "Utf8Text.h"

#include <cstddef>
#include <cstdint>

namespace {

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

bool isScalarValue(std::uint32_t codePoint) {
  return codePoint <= 0x10FFFF && (codePoint < 0xD800 || codePoint > 0xDFFF);
}

// The length of the well-formed sequence at the start of the bytes, 0 when there is none.
// The second byte's range rules out overlong forms, surrogates and values past U+10FFFF.
std::size_t sequenceLength(std::string_view bytes) {
  // Reads the first byte without a size check, so callers must pass at least one byte; both loops
  // below stop on empty input first.
  const auto lead = static_cast<unsigned char>(bytes[0]);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char secondLow = 0x80;
  unsigned char secondHigh = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // Without these limits E0 80 80 would pass as a long form of U+0000, and ED A0 80 as the
    // surrogate U+D800.
    if (lead == 0xE0) secondLow = 0xA0;
    if (lead == 0xED) secondHigh = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) secondLow = 0x90;
    // F4 8F BF BF is U+10FFFF, the last code point; F4 90 80 80 would be U+110000.
    if (lead == 0xF4) secondHigh = 0x8F;
  } else {
    return 0;
  }
  // Must precede the reads of later bytes, which a cut sequence does not have.
  if (bytes.size() < length) return 0;
  const auto second = static_cast<unsigned char>(bytes[1]);
  if (second < secondLow || second > secondHigh) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!isContinuation(static_cast<unsigned char>(bytes[i]))) return 0;
  }
  return length;
}

}  // namespace

bool isWellFormedUtf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t length = sequenceLength(bytes);
    if (length == 0) return false;
    bytes.remove_prefix(length);
  }
  return true;
}

std::optional<wxString> textFromUtf8(std::string_view bytes) {
  if (!isWellFormedUtf8(bytes)) return std::nullopt;
  return wxString::FromUTF8Unchecked(bytes.data(), bytes.size());
}

wxString textFromUtf8OrEmpty(std::string_view bytes) {
  // An empty result can mean empty or malformed input; callers that must tell them apart need
  // textFromUtf8.
  return textFromUtf8(bytes).value_or(wxString());
}

wxString textFromUtf8WithReplacement(std::string_view bytes) {
  wxString text;
  while (!bytes.empty()) {
    const std::size_t length = sequenceLength(bytes);
    if (length == 0) {
      text += wxUniChar(0xFFFDu);
      // Skips one byte only, so that a valid character right after a broken sequence survives: E2
      // 82 41 gives U+FFFD twice, then "A".
      bytes.remove_prefix(1);
    } else {
      text += wxString::FromUTF8Unchecked(bytes.data(), length);
      bytes.remove_prefix(length);
    }
  }
  return text;
}

bool hasUtf8Form(wxUniChar character) { return isScalarValue(character.GetValue()); }

bool isUnicodeText(const wxString& text) {
  for (const wxUniChar character : text) {
    if (!hasUtf8Form(character)) return false;
  }
  return true;
}

// Encoded here rather than with utf8_str(), which keeps its result inside the string: two
// threads encoding one shared string (a constant answer, say) at once would race on it.
std::optional<std::string> utf8FromText(const wxString& text) {
  std::string utf8;
  utf8.reserve(text.length());
  for (const wxUniChar character : text) {
    const std::uint32_t codePoint = character.GetValue();
    if (!isScalarValue(codePoint)) return std::nullopt;
    if (codePoint < 0x80) {
      utf8 += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
      utf8 += static_cast<char>(0xC0 | (codePoint >> 6));
      utf8 += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
      // U+20AC takes this branch: its top four bits give E2, the middle six 82 and the low six AC.
      utf8 += static_cast<char>(0xE0 | (codePoint >> 12));
      utf8 += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
      utf8 += static_cast<char>(0xF0 | (codePoint >> 18));
      utf8 += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
      utf8 += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
  }
  return utf8;
}
