#pragma once
#include <functional>

// Delivers every queued event on the calling (main) thread, including those that handlers
// post while it runs.
void deliverQueuedEvents();

// Delivers events until `done` holds or about `seconds` have passed; returns `done()`.
bool deliverEventsUntil(const std::function<bool()>& done, double seconds = 30);
