#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <optional>
#include <string>

#include "core/SystemText.h"

namespace {

wxString systemTextFromUtf8(const char* bytes) { return wxString::FromUTF8(bytes); }

struct LocaleCase {
  const char* locale;
  const char* bytes;
  std::optional<const char*> text;  // UTF-8 of the decoded text; none when refused
  const char* shown;                // UTF-8 of the shown text
};

const LocaleCase systemTextCases[] = {
    {"C", "J\xC3\xBCrgen", "J\xC3\xBCrgen", "J\xC3\xBCrgen"},
    {"POSIX", "Hub B\xC3\xBCro.1001", "Hub B\xC3\xBCro.1001", "Hub B\xC3\xBCro.1001"},
    {"C", "", "", ""},
    {"C", "J\xFCrgen", std::nullopt, "J\xEF\xBF\xBDrgen"},
    {"C", "\xF4\x90\x80\x80", std::nullopt, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"C", "ab\xE2\x82", std::nullopt, "ab\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"C.UTF-8", "J\xC3\xBCrgen", "J\xC3\xBCrgen", "J\xC3\xBCrgen"},
    // The C library's own UTF-8 decoder takes both of these.
    {"C.UTF-8", "\xF4\x90\x80\x80", std::nullopt, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"C.UTF-8", "x\xED\xA0\x80", std::nullopt, "x\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
};

class SystemText : public ::testing::Test {
 protected:
  void TearDown() override { std::setlocale(LC_CTYPE, "C"); }
};

TEST_F(SystemText, ReadsUtf8InThePlainLocalesAndRefusesWhatNoLocaleCanCarry) {
  for (const LocaleCase& row : systemTextCases) {
    SCOPED_TRACE(std::string(row.locale) + " " + row.bytes);
    if (!std::setlocale(LC_CTYPE, row.locale)) {
      ADD_FAILURE() << "the locale " << row.locale << " is missing";
      continue;
    }
    const std::optional<wxString> text = textFromSystem(row.bytes);
    ASSERT_EQ(text.has_value(), row.text.has_value());
    if (text) {
      EXPECT_EQ(*text, systemTextFromUtf8(*row.text));
    }
    EXPECT_EQ(shownTextFromSystem(row.bytes), systemTextFromUtf8(row.shown));
  }
}

TEST_F(SystemText, ShowsAnEnvironmentVariableOnlyWhenItIsSet) {
  std::setlocale(LC_CTYPE, "C");
  setenv("RMXU_SYSTEM_TEXT_TEST", "\xF4\x90\x80\x80@", 1);
  EXPECT_EQ(shownEnvironmentText("RMXU_SYSTEM_TEXT_TEST"),
            systemTextFromUtf8("\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD@"));
  unsetenv("RMXU_SYSTEM_TEXT_TEST");
  EXPECT_EQ(shownEnvironmentText("RMXU_SYSTEM_TEXT_TEST"), std::nullopt);
}

}  // namespace
