/*
 * Runs the ApplicationContract suite on a StandaloneApplication. The suite's parameter is the
 * factory makeStandalone, which builds a StandaloneSubject on the given directory; its
 * installDriver() stores the driver pointer directly in the application's slot and reports true.
 */
#include <gtest/gtest.h>

#include "hub/ClientDriver.h"
#include "testbed/support/StandaloneApplication.h"
#include "tests/support/ApplicationContract.h"

namespace {

class StandaloneSubject : public ContractSubject {
 public:
  explicit StandaloneSubject(const wxString& directory) : standalone(directory) {}
  Application& application() override { return standalone; }
  bool installDriver(ClientDriver* driver) override {
    standalone.clientDriverSlot().store(driver);
    return true;
  }
  StandaloneApplication standalone;
};

std::unique_ptr<ContractSubject> makeStandalone(const wxString& directory) {
  return std::make_unique<StandaloneSubject>(directory);
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Standalone, ApplicationContract, testing::Values(ContractFactory(makeStandalone)));
