#pragma once
// Posting to and reading from the one event queue of the application object.
//
// Any thread may post (never from an asynchronous signal handler); handlers run on the
// main thread, newest-bound first. Posting never blocks; without an application object
// the event is dropped.
#include <memory>
#include <optional>
#include <type_traits>
#include <wx/event.h>

#include "EventTraits.h"

namespace eventbus {

// Queues the event on the application object, which takes ownership.
void queue(wxThreadEvent* event);

// Main thread only: hands the event to its handlers now, as the queue would have later.
void deliverNow(wxThreadEvent& event);

// Reads the payload slot without the framework's unchecked cast.
const wxAny& payloadSlot(const wxThreadEvent& event);

// Logs that a handler ignored an event whose payload was of another class.
void reportForeignPayload(const wxThreadEvent& event, const char* expected);

}  // namespace eventbus

template <int Id>
using CarriedBy = typename EventTraits<Id>::Carried;

namespace eventbus {

// Under a run-time id, for code that relays events whose id comes from data.
template <class Payload>
std::unique_ptr<wxThreadEvent> eventWithId(int eventId, const Payload& payload) {
  auto event = std::make_unique<wxThreadEvent>(wxEVT_THREAD, eventId);
  event->SetPayload(payload);
  return event;
}

template <int Id>
std::unique_ptr<wxThreadEvent> eventWith(const CarriedBy<Id>& payload) {
  static_assert(std::is_base_of_v<wxObject, CarriedBy<Id>>, "this id carries no payload object");
  return eventWithId(Id, payload);
}

// For ids without a payload, and for those (47, 108) that may also travel without one.
template <int Id>
std::unique_ptr<wxThreadEvent> eventWithout() {
  static_assert(std::is_same_v<CarriedBy<Id>, NoPayload> ||
                    std::is_same_v<CarriedBy<Id>, EmptyPayload>,
                "this id needs its payload");
  return std::make_unique<wxThreadEvent>(wxEVT_THREAD, Id);
}

template <int Id>
std::unique_ptr<wxThreadEvent> eventWithText(const wxString& text) {
  static_assert(std::is_same_v<CarriedBy<Id>, EventText>, "this id carries no text");
  auto event = std::make_unique<wxThreadEvent>(wxEVT_THREAD, Id);
  event->SetString(text);
  return event;
}

}  // namespace eventbus

template <int Id>
void postEvent(const CarriedBy<Id>& payload) {
  eventbus::queue(eventbus::eventWith<Id>(payload).release());
}

template <int Id>
void postEvent() {
  eventbus::queue(eventbus::eventWithout<Id>().release());
}

template <int Id>
void postEventText(const wxString& text) {
  eventbus::queue(eventbus::eventWithText<Id>(text).release());
}

// Main thread only: the event handed to its handlers now instead of queued, for a caller that
// must know what they did before it goes on (a command answering whether the settings took
// its change). Events the handlers post still wait in the queue.
template <int Id>
void deliverEvent(const CarriedBy<Id>& payload) {
  eventbus::deliverNow(*eventbus::eventWith<Id>(payload));
}

template <int Id>
void deliverEvent() {
  eventbus::deliverNow(*eventbus::eventWithout<Id>());
}

template <int Id>
void deliverEventText(const wxString& text) {
  eventbus::deliverNow(*eventbus::eventWithText<Id>(text));
}

template <int Id>
void postEventNumber(long number) {
  static_assert(std::is_same_v<CarriedBy<Id>, EventNumber>, "this id carries no number");
  auto* event = new wxThreadEvent(wxEVT_THREAD, Id);
  event->SetExtraLong(number);
  eventbus::queue(event);
}

// The in-process mark of a model snapshot that a handler re-posts after changing a name:
// the model applies it only to what it still holds. It lives in the event's integer, so it
// never travels over the command socket and the payload classes stay as they are.
inline constexpr int kUpdateOnlySnapshot = 1;

template <int Id>
void postUpdateOnlySnapshot(const CarriedBy<Id>& payload) {
  auto* event = new wxThreadEvent(wxEVT_THREAD, Id);
  event->SetPayload(payload);
  event->SetInt(kUpdateOnlySnapshot);
  eventbus::queue(event);
}

// The one way a handler reads a payload. When the event carries no payload of the class
// its id names (possible only for events that came in over the command socket), the
// handler must not act: this passes the event on and gives nothing.
template <int Id>
std::optional<CarriedBy<Id>> takePayload(wxThreadEvent& event) {
  using Payload = CarriedBy<Id>;
  static_assert(std::is_base_of_v<wxObject, Payload>, "this id carries no payload object");
  const wxAny& slot = eventbus::payloadSlot(event);
  if (slot.IsNull() || !slot.CheckType<Payload>()) {
    eventbus::reportForeignPayload(event, eventCarriedName(Id));
    event.Skip();
    return std::nullopt;
  }
  return slot.As<Payload>();
}

// Posts any payload object under a run-time id; for code that relays events whose id
// comes from data (the command socket's "EVT").
template <class Payload>
void postEventWithId(int eventId, const Payload& payload) {
  eventbus::queue(eventbus::eventWithId(eventId, payload).release());
}

// Main thread only: as postEventWithId, but handed to the handlers now (see deliverEvent).
template <class Payload>
void deliverEventWithId(int eventId, const Payload& payload) {
  eventbus::deliverNow(*eventbus::eventWithId(eventId, payload));
}
