#pragma once
#include <wx/event.h>

#include <initializer_list>

#include "core/EventBindings.h"

// Counts the events of some ids that reach the application object while it lives, and passes
// none on (bound last, it runs first). Main thread.
class EventCounter {
 public:
  explicit EventCounter(std::initializer_list<int> eventIds) {
    for (int id : eventIds) bindings.bind(id, &EventCounter::count, this);
  }
  int seen = 0;

 private:
  void count(wxThreadEvent&) { ++seen; }
  EventBindings bindings;
};
