#include "WaitingHubTexts.h"

#include <wx/app.h>
#include <wx/log.h>

#include <utility>

#include "core/EventBus.h"

// The event of one waiting text. The text stops waiting when the event is deleted, once its
// handlers have run; a copy that a handler keeps (Clone) is a plain event and holds nothing.
class WaitingHubTexts::WaitingTextEvent : public wxThreadEvent {
 public:
  WaitingTextEvent(int eventId, std::shared_ptr<WaitingHubTexts> owner, std::size_t size)
      : wxThreadEvent(wxEVT_THREAD, eventId), texts(std::move(owner)), bytes(size) {}
  ~WaitingTextEvent() override { texts->stopWaiting(bytes); }
  WaitingTextEvent(const WaitingTextEvent&) = delete;
  WaitingTextEvent& operator=(const WaitingTextEvent&) = delete;

 private:
  std::shared_ptr<WaitingHubTexts> texts;
  std::size_t bytes;
};

void WaitingHubTexts::postWithId(int eventId, const MessageBoxEvent& text, std::size_t bytes,
                                 const HubName& hubName) {
  bool waits = false;
  bool firstDropped = false;
  {
    std::lock_guard<std::mutex> lock(mutex);
    waits = texts < kMaximumTexts && waitingBytes + bytes <= kMaximumBytes;
    if (waits) {
      ++texts;
      waitingBytes += bytes;
    } else {
      ++dropped;
      firstDropped = !reportWaiting;
      reportWaiting = true;
    }
  }
  if (waits) {
    auto* event = new WaitingTextEvent(eventId, shared_from_this(), bytes);
    event->SetPayload(text);
    eventbus::queue(event);
    return;
  }
  // Queued behind the texts that wait, the report runs once the main thread has taken them;
  // what is dropped until then counts in it.
  if (firstDropped) {
    if (wxAppConsole* application = wxAppConsole::GetInstance()) {
      application->CallAfter(
          [self = shared_from_this(), hub = hubName()] { self->reportDropped(hub); });
    }
  }
}

void WaitingHubTexts::stopWaiting(std::size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex);
  --texts;
  waitingBytes -= bytes;
}

void WaitingHubTexts::reportDropped(const wxString& hub) {
  std::size_t count = 0;
  {
    std::lock_guard<std::mutex> lock(mutex);
    count = dropped;
    dropped = 0;
    reportWaiting = false;
  }
  wxLogWarning("Hub %s sent texts faster than they could be handled: %llu dropped", hub,
               static_cast<unsigned long long>(count));
}
