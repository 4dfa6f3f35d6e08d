// The program's message output ends every text with exactly one line feed, whether or not
// the text brought its own.
#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/string.h>

#include <cstdio>
#include <string>

#include "core/BestOutput.h"
#include "tests/support/TextsWithoutUtf8Form.h"

namespace {

// What Output wrote to standard output, caught in a temporary file.
std::string printed(const wxString& text) {
  std::fflush(stdout);
  FILE* capture = std::tmpfile();
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(::fileno(capture), STDOUT_FILENO);
  BestOutput().Output(text);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  std::string bytes;
  std::rewind(capture);
  for (int c = std::fgetc(capture); c != EOF; c = std::fgetc(capture)) {
    bytes.push_back(static_cast<char>(c));
  }
  std::fclose(capture);
  return bytes;
}

}  // namespace

TEST(BestOutput, EveryTextEndsWithExactlyOneAddedLineFeedAtMost) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"OK", "OK\n"},
      {"OK\n", "OK\n"},
      {"", "\n"},
      {"two\nlines", "two\nlines\n"},
      {"kept blank line\n\n", "kept blank line\n\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(printed(wxString::FromUTF8(c.text)), c.expected) << c.text;
}

// Such a text used to print as an empty line.
TEST(BestOutput, ATextWithoutUtf8FormIsPrintedWithItsCharacterReplaced) {
  for (const TextWithoutUtf8Form& c : textsWithoutUtf8Form()) {
    EXPECT_EQ(printed(c.text), std::string(kReplacedUtf8) + "\n") << c.what;
  }
}
