#pragma once
// What the product's threads in this process have run on a core so far, in seconds: every
// thread but the main one (the benchmark's own) and the test bed's (named "tb-...", see
// testbed/hubsim/SimThreadName.h), read from /proc/self/task. A thread that ended between
// two readings is missing from the later one, so it is read around runs in which the relay's
// threads stay up. Any thread.
double productCpuSeconds();
