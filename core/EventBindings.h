#pragma once
#include <functional>
#include <vector>
#include <wx/event.h>

// The handlers one component binds on the application object, unbound together when the
// component stops or is destroyed. Main thread only.
class EventBindings {
 public:
  EventBindings();
  ~EventBindings();
  EventBindings(const EventBindings&) = delete;
  EventBindings& operator=(const EventBindings&) = delete;

  template <class Component>
  void bind(int eventId, void (Component::*handler)(wxThreadEvent&), Component* component) {
    wxEvtHandler* target = application();
    if (!target) return;
    target->Bind(wxEVT_THREAD, handler, component, eventId);
    unbinders.push_back(
        [target, eventId, handler, component] { target->Unbind(wxEVT_THREAD, handler, component, eventId); });
  }

  void unbindAll();
  bool empty() const { return unbinders.empty(); }

 private:
  static wxEvtHandler* application();
  std::vector<std::function<void()>> unbinders;
};
