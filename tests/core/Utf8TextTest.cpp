/*
 * Checks the strict conversions between UTF-8 bytes and wxString. One table drives both
 * directions: bytes that decode must encode back unchanged, and malformed ones must yield no text.
 * The other tests give the encoder texts without a UTF-8 form, then have several threads encode
 * one shared text.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/Utf8Text.h"

using namespace std::string_literals;

namespace {

struct Case {
  const char* what;
  std::string bytes;
  bool wellFormed;
};

// The cases sit on the limits: ED 9F BF and EE 80 80 are U+D7FF and U+E000, either side of the
// surrogates, while F4 90 80 80 would be 0x110000, one past the highest scalar value.
const Case utf8Cases[] = {
    {"empty", "", true},
    {"ASCII with a zero byte", "a\0b"s, true},
    {"two-byte", "\xC3\xA9", true},
    {"three-byte at the edges of the surrogates", "\xED\x9F\xBF\xEE\x80\x80", true},
    {"four-byte, highest scalar value", "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", true},
    {"beyond U+10FFFF", "x\xF4\x90\x80\x80y", false},
    {"F7 lead byte", "x\xF7\xBF\xBF\xBFy", false},
    {"F5 lead byte", "\xF5\x80\x80\x80", false},
    {"surrogate", "x\xED\xA0\x80y", false},
    {"overlong zero", "x\xC0\x80y", false},
    {"overlong three-byte", "\xE0\x9F\xBF", false},
    {"overlong four-byte", "\xF0\x8F\xBF\xBF", false},
    {"lone continuation", "\x80", false},
    {"cut sequence at the end", "ab\xE2\x82", false},
    {"lead without continuation", "\xE2(\xAC", false},
    {"five-byte form", "\xF8\x88\x80\x80\x80", false},
};

TEST(Utf8Text, DecodesOnlyWellFormedUtf8AndEncodesWhatItDecoded) {
  for (const Case& c : utf8Cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(isWellFormedUtf8(c.bytes), c.wellFormed);
    const std::optional<wxString> text = textFromUtf8(c.bytes);
    // A mismatch must end the test here, because *text is dereferenced below.
    ASSERT_EQ(text.has_value(), c.wellFormed);
    if (!c.wellFormed) {
      EXPECT_TRUE(textFromUtf8OrEmpty(c.bytes).empty());
      continue;
    }
    EXPECT_TRUE(isUnicodeText(*text));
    EXPECT_EQ(utf8FromText(*text), c.bytes);
  }
}

// wxWidgets' own decoder lets some of these through; what it makes of them has no UTF-8
// form, and its encoder then gives an empty buffer.
TEST(Utf8Text, RefusesToEncodeCodePointsWithoutUtf8Form) {
  for (const char* bytes : {"x\xF4\x90\x80\x80y", "x\xED\xA0\x80y"}) {
    SCOPED_TRACE(bytes);
    const wxString lax = wxString::FromUTF8(bytes);
    // Had the decoder given an empty text, the checks below would test nothing about bad code
    // points.
    ASSERT_FALSE(lax.empty());
    EXPECT_FALSE(isUnicodeText(lax));
    EXPECT_FALSE(utf8FromText(lax).has_value());
  }
  wxString beyond = "a";
  beyond += wxUniChar(0x110000u);
  EXPECT_FALSE(utf8FromText(beyond).has_value());
  EXPECT_EQ(utf8FromText(wxString("plain")), "plain");
}

// The command socket answers from a thread per connection, often with one shared constant.
TEST(Utf8Text, OneSharedTextEncodesOnManyThreadsAtOnce) {
  // Being static, it can be used by the lambda without a capture.
  static const wxString shared = wxString::FromUTF8("FAILED \xC3\xA9");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([] {
      for (int n = 0; n < 2000; ++n) ASSERT_EQ(utf8FromText(shared), "FAILED \xC3\xA9");
    });
  }
  // Destroying a thread that is still joinable would terminate the process.
  for (std::thread& thread : threads) thread.join();
}

}  // namespace
