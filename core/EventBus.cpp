#include "EventBus.h"

#include <wx/app.h>
#include <wx/log.h>

namespace eventbus {

void queue(wxThreadEvent* event) {
  wxAppConsole* application = wxAppConsole::GetInstance();
  if (!application) {
    delete event;
    return;
  }
  application->QueueEvent(event);
}

void deliverNow(wxThreadEvent& event) {
  if (wxAppConsole* application = wxAppConsole::GetInstance()) application->ProcessEvent(event);
}

namespace {
// The payload slot is protected; a pointer to the inherited member is the standard way to
// reach it from outside without casting the event to a type it is not.
struct PayloadSlotAccess : wxThreadEvent {
  static const wxAny& of(const wxThreadEvent& event) {
    return event.*(&PayloadSlotAccess::m_payload);
  }
};
}  // namespace

const wxAny& payloadSlot(const wxThreadEvent& event) { return PayloadSlotAccess::of(event); }

void reportForeignPayload(const wxThreadEvent& event, const char* expected) {
  wxLogInfo("Event %d ignored: its payload is not a %s", event.GetId(), expected);
}

}  // namespace eventbus
