#include "EventBindings.h"

#include <wx/app.h>

EventBindings::EventBindings() = default;

EventBindings::~EventBindings() { unbindAll(); }

wxEvtHandler* EventBindings::application() { return wxAppConsole::GetInstance(); }

void EventBindings::unbindAll() {
  // Newest first, the mirror of binding, so a component never briefly sees its own
  // handlers in a different order.
  while (!unbinders.empty()) {
    unbinders.back()();
    unbinders.pop_back();
  }
}
