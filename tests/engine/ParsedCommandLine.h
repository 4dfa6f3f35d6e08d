#pragma once
#include <gtest/gtest.h>
#include <wx/cmdline.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/CommandLine.h"

// The command line as the headless program reads it from these words (program name left
// out); nothing, with the reason, when a path on it cannot be read.
inline std::optional<CommandLine> readCommandLine(const std::vector<std::string>& words,
                                                  wxString& whyNot) {
  std::vector<std::string> storage{"rmxu"};
  storage.insert(storage.end(), words.begin(), words.end());
  std::vector<char*> argv;
  for (std::string& word : storage) argv.push_back(word.data());
  wxCmdLineParser parser;
  CommandLine::declare(parser, false);
  parser.SetCmdLine(static_cast<int>(argv.size()), argv.data());
  EXPECT_EQ(parser.Parse(false), 0);
  return CommandLine::from(parser, false, whyNot);
}

// The same for words whose paths can all be read.
inline CommandLine parsedCommandLine(const std::vector<std::string>& words) {
  wxString whyNot;
  const std::optional<CommandLine> line = readCommandLine(words, whyNot);
  EXPECT_TRUE(line) << whyNot;
  return line.value_or(CommandLine());
}
