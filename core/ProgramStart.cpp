#include "ProgramStart.h"

#include <atomic>

#include "SignalBridge.h"

namespace {

// Read by threads that the start began (the front end's poll) as they make their requests.
std::atomic<bool> startConcluded{false};

}  // namespace

int ProgramStart::giveUpDescriptor() {
  return startConcluded ? -1 : SignalBridge::processGiveUpDescriptor();
}

void ProgramStart::conclude() { startConcluded = true; }

bool ProgramStart::concluded() { return startConcluded; }
