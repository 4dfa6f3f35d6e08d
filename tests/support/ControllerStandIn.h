#pragma once
#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "testbed/vhcisim/VhciSimulator.h"

// The controller stand-in mounted for a whole test program, as a loaded module would be, for
// the daemons that the program starts; the program is skipped where it cannot be mounted
// safely. A subreaper, so that a daemon that detaches stays the program's to wait for.
class ControllerStandIn : public testing::Environment {
 public:
  void SetUp() override {
    if (!std::getenv("RMXU_PRIVATE_SYSFS")) {
      std::fprintf(stderr, "skipped: run through tests/support/in_private_sysfs.sh\n");
      std::exit(77);
    }
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    simulator = std::make_unique<VhciSimulator>();
    std::string error;
    ASSERT_TRUE(simulator->mount(error)) << error;
  }
  void TearDown() override { simulator.reset(); }

 private:
  std::unique_ptr<VhciSimulator> simulator;
};
