#pragma once
// Letting a desktop test's application deliver what is queued, for the in-process window
// tests. Main thread.
#include <functional>

// Delivers what is queued: window events, the application's thread events and idle work
// (deferred deletions).
void pump();

// Pumps until `done` holds, for at most `seconds`; returns done().
bool pumpUntil(const std::function<bool()>& done, double seconds = 30);
