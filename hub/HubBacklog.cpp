#include "HubBacklog.h"

#include <wx/app.h>
#include <wx/event.h>
#include <wx/time.h>

#include "BacklogTotals.h"
#include "core/EventBus.h"

// One waiting item's share of its hub's count, given back when the item is deleted. An empty
// ticket (a copy's) holds nothing.
class HubBacklog::Ticket {
 public:
  Ticket() = default;
  Ticket(std::shared_ptr<HubBacklog> owner, std::size_t size)
      : backlog(std::move(owner)), bytes(size) {}
  ~Ticket() {
    if (backlog) backlog->stopWaiting(bytes);
  }
  Ticket(const Ticket&) = delete;
  Ticket& operator=(const Ticket&) = delete;

 private:
  std::shared_ptr<HubBacklog> backlog;
  std::size_t bytes = 0;
};

// The event of one waiting item. A copy that a handler keeps (Clone) is a plain event and
// holds nothing.
class HubBacklog::WaitingEvent : public wxThreadEvent {
 public:
  WaitingEvent(int eventId, const wxAny& payload, std::shared_ptr<HubBacklog> owner,
               std::size_t bytes)
      : wxThreadEvent(wxEVT_THREAD, eventId), ticket(std::move(owner), bytes) {
    m_payload = payload;
  }

 private:
  Ticket ticket;
};

// A log record written by the main thread with the fields of the place that wrote it.
class HubBacklog::WaitingLogRecord : public wxAsyncMethodCallEvent {
 public:
  WaitingLogRecord(wxObject* application, wxLogLevel level, const wxString& text,
                   const wxLogRecordInfo& info, std::shared_ptr<HubBacklog> owner,
                   std::size_t bytes)
      : wxAsyncMethodCallEvent(application),
        logLevel(level),
        message(text),
        origin(info),
        ticket(std::move(owner), bytes) {}
  WaitingLogRecord(const WaitingLogRecord& other)
      : wxAsyncMethodCallEvent(other),
        logLevel(other.logLevel),
        message(other.message),
        origin(other.origin) {}
  WaitingLogRecord& operator=(const WaitingLogRecord&) = delete;

  wxEvent* Clone() const override { return new WaitingLogRecord(*this); }
  void Execute() override { wxLog::OnLog(logLevel, message, origin); }

 private:
  wxLogLevel logLevel;
  wxString message;
  wxLogRecordInfo origin;
  Ticket ticket;
};

HubBacklog::HubBacklog(BacklogTotals& all) : totals(all) {}

HubBacklog::~HubBacklog() = default;

void HubBacklog::take(int eventId, const wxAny& payload, std::size_t bytes,
                      std::optional<std::uint64_t> item, const HubName& hubName) {
  const HeldRecord record{eventId, payload, bytes};
  const Decision decision = decide(bytes, item ? &record : nullptr, item.value_or(0));
  if (decision.waits) {
    eventbus::queue(new WaitingEvent(eventId, payload, shared_from_this(), bytes));
  }
  follow(decision, hubName);
}

void HubBacklog::log(wxLogLevel level, const wxString& text, const Origin& origin,
                     const HubName& hubName) {
  if (!wxLog::IsLevelEnabled(level, wxASCII_STR(wxLOG_COMPONENT))) return;
  wxLogRecordInfo info(origin.file, origin.line, origin.function, wxLOG_COMPONENT);
  // Written later by the main thread, the record keeps the time it was made.
  info.timestampMS = wxGetUTCTimeMillis().GetValue();
#if WXWIN_COMPATIBILITY_3_0
  info.timestamp = static_cast<time_t>(info.timestampMS / 1000);
#endif
  wxAppConsole* application = wxAppConsole::GetInstance();
  if (!application) {
    wxLog::OnLog(level, text, info);
    return;
  }
  const std::size_t bytes = text.length();
  const Decision decision = decide(bytes, nullptr, 0);
  if (decision.waits) {
    application->QueueEvent(
        new WaitingLogRecord(application, level, text, info, shared_from_this(), bytes));
  }
  follow(decision, hubName);
}

HubBacklog::Decision HubBacklog::decide(std::size_t bytes, const HeldRecord* record,
                                        std::uint64_t item) {
  Decision decision;
  std::lock_guard<std::mutex> lock(mutex);
  // Nothing overtakes a held record: while one is held, what comes is held too or dropped.
  if (held.empty() && reserve(bytes)) {
    decision.waits = true;
    return decision;
  }
  if (record && hold(*record, item)) {
    decision.firstHeld = !deliveryScheduled;
    deliveryScheduled = true;
  } else {
    ++dropped;
  }
  decision.firstOfBurst = startBurst();
  return decision;
}

bool HubBacklog::startBurst() {
  const bool first = !reportWaiting;
  reportWaiting = true;
  return first;
}

void HubBacklog::countDropped(std::size_t messages, const HubName& hubName) {
  Decision decision;
  {
    std::lock_guard<std::mutex> lock(mutex);
    dropped += messages;
    decision.firstOfBurst = startBurst();
  }
  follow(decision, hubName);
}

bool HubBacklog::reserve(std::size_t bytes) {
  if (!waiting.add(bytes)) return false;
  if (waiting.items() <= kReservedItems && waiting.bytes() <= kReservedBytes) {
    totals.reserveShared(bytes);
    return true;
  }
  if (totals.reserve(bytes)) return true;
  waiting.remove(bytes);
  return false;
}

bool HubBacklog::hold(const HeldRecord& record, std::uint64_t item) {
  const HeldKey key{record.eventId, item};
  const auto known = heldIndex.find(key);
  if (known != heldIndex.end()) {
    HeldRecord& older = held[known->second];
    heldBytes = heldBytes - older.bytes + record.bytes;
    older = record;
    ++replaced;
    return true;
  }
  if (held.size() >= kMaximumItems || heldBytes + record.bytes > kMaximumBytes) return false;
  heldIndex.emplace(key, held.size());
  held.push_back(record);
  heldBytes += record.bytes;
  return true;
}

void HubBacklog::follow(const Decision& decision, const HubName& hubName) {
  if (!decision.firstHeld && !decision.firstOfBurst) return;
  wxAppConsole* application = wxAppConsole::GetInstance();
  if (!application) return;
  // Queued behind what waits, the held records reach the main thread once it has taken
  // everything this hub posted before them.
  if (decision.firstHeld)
    application->CallAfter([self = shared_from_this()] { self->deliverHeld(); });
  // What is dropped or replaced until the main thread gets here counts in the one record.
  if (decision.firstOfBurst) {
    application->CallAfter(
        [self = shared_from_this(), hub = hubName()] { self->reportBurst(hub); });
  }
}

void HubBacklog::stopWaiting(std::size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex);
  waiting.remove(bytes);
  totals.release(bytes);
}

std::size_t HubBacklog::waitingItems() {
  std::lock_guard<std::mutex> lock(mutex);
  return waiting.items();
}

void HubBacklog::deliverHeld() {
  std::vector<HeldRecord> records;
  {
    std::lock_guard<std::mutex> lock(mutex);
    records.swap(held);
    heldIndex.clear();
    heldBytes = 0;
    deliveryScheduled = false;
  }
  // Handed over at once rather than queued: they are older than anything the hub may post
  // from now on, and need no room among what waits.
  for (const HeldRecord& record : records) {
    wxThreadEvent event(wxEVT_THREAD, record.eventId);
    event.SetPayload(record.payload);
    eventbus::deliverNow(event);
  }
}

void HubBacklog::reportBurst(const wxString& hub) {
  std::size_t droppedNow = 0;
  std::size_t replacedNow = 0;
  {
    std::lock_guard<std::mutex> lock(mutex);
    std::swap(droppedNow, dropped);
    std::swap(replacedNow, replaced);
    reportWaiting = false;
  }
  // Records held back and then handed over whole lost nothing worth a word.
  if (droppedNow == 0 && replacedNow == 0) return;
  wxString text =
      wxString::Format("Hub %s sent messages faster than they could be handled: %llu dropped", hub,
                       static_cast<unsigned long long>(droppedNow));
  if (replacedNow != 0) {
    text += wxString::Format(", %llu records replaced by newer ones",
                             static_cast<unsigned long long>(replacedNow));
  }
  wxLogWarning("%s", text);
}
