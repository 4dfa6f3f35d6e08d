#pragma once
// The test bed's threads carry names that begin with "tb-", so that a benchmark can tell the
// product's threads from its stand-ins' (a thread starts with its creator's name, so the
// threads a named one starts are the test bed's too). At most 15 characters.
#include <pthread.h>

inline void nameTestBedThread(const char* name) { pthread_setname_np(pthread_self(), name); }
