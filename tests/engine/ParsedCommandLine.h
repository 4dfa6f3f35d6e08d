#pragma once
#include <gtest/gtest.h>
#include <wx/cmdline.h>

#include <string>
#include <vector>

#include "engine/CommandLine.h"

// The command line as the headless program reads it from these words (program name left
// out).
inline CommandLine parsedCommandLine(const std::vector<std::string>& words) {
  std::vector<std::string> storage{"rmxu"};
  storage.insert(storage.end(), words.begin(), words.end());
  std::vector<char*> argv;
  for (std::string& word : storage) argv.push_back(word.data());
  wxCmdLineParser parser;
  CommandLine::declare(parser, false);
  parser.SetCmdLine(static_cast<int>(argv.size()), argv.data());
  EXPECT_EQ(parser.Parse(false), 0);
  return CommandLine::from(parser, false);
}
