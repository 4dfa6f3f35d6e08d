#pragma once
// A small scripted hub for trying a client by hand and for end-to-end tests: "Demo Hub",
// serial "DEMO-0001", two groups and three devices, all free, with the Wayspot function
// available but off, and a ping for the client every three seconds. Every device is a
// simulated USB device (SimUsbDevice) with default knobs.
#include "testbed/hubsim/SimHubOptions.h"

namespace simdemo {

SimHubOptions demoHub();

}  // namespace simdemo
