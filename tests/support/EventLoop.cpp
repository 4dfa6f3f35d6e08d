/*
 * Runs the application object's pending events on the calling thread, once or in a loop that tests
 * the condition before each delivery, so one that already holds delivers nothing.
 */
#include "EventLoop.h"

#include <chrono>
#include <thread>
#include <wx/app.h>

void deliverQueuedEvents() {
  if (wxAppConsole* application = wxAppConsole::GetInstance()) application->ProcessPendingEvents();
}

bool deliverEventsUntil(const std::function<bool()>& done, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    deliverQueuedEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}
