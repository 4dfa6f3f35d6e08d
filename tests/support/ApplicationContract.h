#pragma once
// The behaviour every Application implementation owes its callers, checked through the
// files on disk after each call. A test file instantiates it for one implementation:
//   INSTANTIATE_TEST_SUITE_P(Mine, ApplicationContract, testing::Values(makeMine));
// and lists ApplicationContract.cpp among its sources.
#include <functional>
#include <memory>
#include <gtest/gtest.h>

#include "core/Application.h"

class ClientDriver;

// What an implementation cannot tell its callers, named one by one; each relaxes only the
// checks it names. The in-process engine has none of them.
struct ContractDifferences {
  // A string read of an absent key answers as for a present one: true, with the empty text
  // or the default.
  bool stringReadCannotTellAbsentKey = false;
  // A long read of a stored non-number answers true, with the default.
  bool longReadOfNonNumberSucceedsWithDefault = false;
  // A stored certificate text loses its final line feed.
  bool certificateTextLosesFinalLineFeed = false;
  // A certificate text with PEM blocks is stored as its blocks alone (comment lines, which
  // may hold the commas that split a request's fields, stay behind).
  bool certificateTextKeepsOnlyItsBlocks = false;
};

class ContractSubject {
 public:
  virtual ~ContractSubject() = default;
  virtual Application& application() = 0;
  virtual ContractDifferences differences() const { return {}; }
  // Puts a client driver in place (nullptr removes it); false when the implementation
  // cannot be given one, which skips the driver checks.
  virtual bool installDriver(ClientDriver* driver) = 0;
};

// Builds the implementation on the settings file "rmxu.ini" of this directory, which a
// test may have written beforehand.
using ContractFactory = std::function<std::unique_ptr<ContractSubject>(const wxString& directory)>;

class ApplicationContract : public testing::TestWithParam<ContractFactory> {};
