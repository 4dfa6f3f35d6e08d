/*
 * Runs the shared ApplicationContract tests against FakeApplication: the suite gets a factory that
 * wraps a new fake for the given directory, and a driver is installed by storing its pointer
 * straight in the fake's slot.
 */
#include <gtest/gtest.h>

#include "tests/support/ApplicationContract.h"
#include "tests/support/FakeApplication.h"
#include "usb/ClientDriver.h"

namespace {

class FakeSubject : public ContractSubject {
 public:
  explicit FakeSubject(const wxString& directory) : fake(directory) {}
  Application& application() override { return fake; }
  bool installDriver(ClientDriver* driver) override {
    fake.clientDriverSlot().store(driver);
    return true;
  }
  FakeApplication fake;
};

std::unique_ptr<ContractSubject> makeFake(const wxString& directory) {
  return std::make_unique<FakeSubject>(directory);
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Fake, ApplicationContract, testing::Values(ContractFactory(makeFake)));
