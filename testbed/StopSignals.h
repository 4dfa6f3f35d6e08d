#pragma once
// SIGINT and SIGTERM for the testbed's programs: blocked before their worker threads start,
// so that the threads inherit the mask and the signals reach only the program's main loop,
// which polls for them with sigtimedwait.
#include <csignal>
#include <pthread.h>

inline sigset_t blockStopSignals() {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  return stopSignals;
}
