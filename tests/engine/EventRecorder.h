#pragma once
#include <vector>

#include "core/EventBindings.h"
#include "core/EventBus.h"

// Keeps the payload of every event of one id that reaches the application object while it
// lives. Bound last, it runs first and passes nothing on: the recorded events never reach
// the engine's own handlers (no lookup starts, no log viewer fills). Main thread.
template <int Id>
class EventRecorder {
 public:
  EventRecorder() { bindings.bind(Id, &EventRecorder::record, this); }

  std::vector<CarriedBy<Id>> payloads;

 private:
  void record(wxThreadEvent& event) {
    if (auto payload = takePayload<Id>(event)) payloads.push_back(*payload);
  }

  EventBindings bindings;
};
