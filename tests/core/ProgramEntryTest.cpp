// What the entry point reads from the raw argument vector before the framework starts.
#include <gtest/gtest.h>

#include <vector>

#include "core/ProgramEntry.h"
#include "core/Resources.h"

namespace {

// Checks how the entry point's helpers judge raw arguments, and which names the resource lookup
// answers. Arguments turns a list of words into the count and char pointers that main would
// receive. The pointers refer into its own storage, so the words must not change after
// construction, and a copy would still point into the original. No null pointer follows the last
// word, so a reader must go by the count.
struct Arguments {
  explicit Arguments(std::vector<std::string> words) : storage(std::move(words)) {
    for (std::string& word : storage) pointers.push_back(word.data());
  }
  int count() const { return static_cast<int>(pointers.size()); }
  char** vector() { return pointers.data(); }
  std::vector<std::string> storage;
  std::vector<char*> pointers;
};

}  // namespace

TEST(ProgramEntry, ConsoleWordsCountOnlyAsWholeArguments) {
  struct Case {
    std::vector<std::string> words;
    bool console;
  };
  const Case cases[] = {
      {{"prog"}, false},
      {{"prog", "-t", "LIST"}, true},
      {{"prog", "-c", "x.ini", "--control", "LIST"}, true},
      {{"prog", "-tLIST"}, false},
      {{"prog", "--control=LIST"}, false},
      {{"prog", "LIST"}, false},
      {{"prog", "-n"}, true},
      {{"prog", "--install-service"}, true},
      {{"prog", "-x", "-u"}, true},
  };
  for (const Case& c : cases) {
    Arguments arguments(c.words);
    EXPECT_EQ(isConsoleInvocation(arguments.count(), arguments.vector()), c.console) << c.words.size();
  }
}

TEST(ProgramEntry, VerbosityComesFromAFirstArgumentOnly) {
  struct Case {
    std::vector<std::string> words;
    unsigned long verbosity;
  };
  // The prefix picks the base: 0x10 is 16 and 010 is octal 8. Missing or non-numeric digits give
  // 0, as does -v12 behind another argument.
  const Case cases[] = {
      {{"prog", "-v12"}, 12}, {{"prog", "-v0x10"}, 16}, {{"prog", "-v010"}, 8},
      {{"prog", "-v"}, 0},    {{"prog", "-va"}, 0},     {{"prog", "-c", "-v12"}, 0},
      {{"prog"}, 0},
  };
  for (const Case& c : cases) {
    Arguments arguments(c.words);
    EXPECT_EQ(verbosityFromArguments(arguments.count(), arguments.vector()), c.verbosity)
        << c.words.back();
  }
}

TEST(HeadlessResources, CarryOnlyTheLanguageTable) {
  EXPECT_FALSE(GetResource("language.txt").empty());
  // An unknown name yields an empty result, and names are case-sensitive.
  EXPECT_TRUE(GetResource("license.txt").empty());
  EXPECT_TRUE(GetResource("UserInterface.xrc").empty());
  EXPECT_TRUE(GetResource("usb.png").empty());
  EXPECT_TRUE(GetResource("Language.txt").empty());
}
