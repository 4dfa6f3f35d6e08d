#pragma once
// What of one hub's messages waits for the main thread. Nearly every message a hub sends
// becomes an event that the main thread handles (a device's or group's record, the answer to
// a bind, a text to show) or a log record, which the framework also holds for the main thread
// to write; a hub that sends faster than the main thread takes them would otherwise have the
// client hold everything it sent. At most kMaximumItems, and kMaximumBytes of them as the hub
// sent them, wait at once for one hub, whichever of its links sent them (a hub that relinks
// finds what its earlier link left waiting), and BacklogTotals bounds all hubs together.
// A hub's first kReservedItems waiting items (within kReservedBytes) are its own share: the
// totals never refuse them, so a quiet hub's answer (a bind's "password required") waits
// however much other hubs' floods hold, and many hubs add at most their shares together.
//
// Past the bound a record (postRecord) is held back, only the newest of each item, and handed
// to the main thread in one go once it has taken what waited before; so the model never keeps
// a stale state once a flood ends. Every other event and log record is dropped and counted,
// and the counts are logged with the hub's name once the main thread gets to them: one record
// a burst. While records are held back nothing else is posted, so the hub's events keep their
// order.
//
// Made by HubBacklogs and shared by the hub's links and by the events they posted, which may
// outlive them. Posting runs on a link's threads; an item stops waiting on whichever thread
// deletes its event (the main thread, once the event's handlers have run). The held records
// are delivered on the main thread.
#include <wx/any.h>
#include <wx/log.h>
#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "WaitingCount.h"
#include "core/EventTraits.h"

class BacklogTotals;

class HubBacklog : public std::enable_shared_from_this<HubBacklog> {
 public:
  static constexpr std::size_t kMaximumItems = 1000;
  static constexpr std::size_t kMaximumBytes = 16 * 1024 * 1024;
  // A bind answer counts 64 KiB as the hub sends it (its descriptors): the share holds three
  // of them beside smaller items, and a thousand hubs' shares together 256 MiB at most.
  static constexpr std::size_t kReservedItems = 16;
  static constexpr std::size_t kReservedBytes = 256 * 1024;

  // Names the hub in the record of what was dropped; called only for the first item a burst
  // drops or holds back, so that a flood costs no name per message.
  using HubName = std::function<wxString()>;
  // Where a log record was written, for the record's own fields.
  struct Origin {
    const char* file;
    int line;
    const char* function;
  };

  // Create with std::make_shared; `totals` outlives every backlog.
  explicit HubBacklog(BacklogTotals& totals);
  ~HubBacklog();
  HubBacklog(const HubBacklog&) = delete;
  HubBacklog& operator=(const HubBacklog&) = delete;

  // Posts the event when it may wait as well, else drops it; `bytes` is what the hub sent.
  template <int Id>
  void post(const typename EventTraits<Id>::Carried& payload, std::size_t bytes,
            const HubName& hubName) {
    static_assert(std::is_base_of_v<wxObject, typename EventTraits<Id>::Carried>,
                  "this id carries no payload object");
    take(Id, wxAny(payload), bytes, std::nullopt, hubName);
  }
  // As post, but past the bound the newest record of `item` (a device, a group, the link) is
  // held back instead of dropped; a newer record of the same id and item replaces it.
  template <int Id>
  void postRecord(const typename EventTraits<Id>::Carried& payload, std::uint64_t item,
                  std::size_t bytes, const HubName& hubName) {
    static_assert(std::is_base_of_v<wxObject, typename EventTraits<Id>::Carried>,
                  "this id carries no payload object");
    take(Id, wxAny(payload), bytes, item, hubName);
  }
  // A log record that the main thread writes, or drops and counts as a posted event would be.
  void log(wxLogLevel level, const wxString& text, const Origin& origin, const HubName& hubName);

  // Counts messages that were dropped before they came to be posted.
  void countDropped(std::size_t messages, const HubName& hubName);

  // Items that wait for the main thread now; for tests and the process-wide totals.
  std::size_t waitingItems();

 private:
  class Ticket;
  class WaitingEvent;
  class WaitingLogRecord;
  struct HeldRecord {
    int eventId;
    wxAny payload;
    std::size_t bytes;
  };
  using HeldKey = std::pair<int, std::uint64_t>;

  // What one message comes to, decided and counted under the lock and followed after it.
  struct Decision {
    bool waits = false;
    bool firstHeld = false;
    bool firstOfBurst = false;
  };

  void take(int eventId, const wxAny& payload, std::size_t bytes, std::optional<std::uint64_t> item,
            const HubName& hubName);
  // `record` is held back past the bound when given; anything else is dropped there.
  Decision decide(std::size_t bytes, const HeldRecord* record, std::uint64_t item);
  bool reserve(std::size_t bytes);
  bool hold(const HeldRecord& record, std::uint64_t item);
  // Under the lock: true for what starts a burst of dropped or replaced items.
  bool startBurst();
  void follow(const Decision& decision, const HubName& hubName);
  void stopWaiting(std::size_t bytes);
  void deliverHeld();
  void reportBurst(const wxString& hub);

  BacklogTotals& totals;
  // Guards what follows; nothing is called while it is held but the totals' own lock.
  std::mutex mutex;
  WaitingCount waiting{kMaximumItems, kMaximumBytes};
  std::vector<HeldRecord> held;
  std::map<HeldKey, std::size_t> heldIndex;
  std::size_t heldBytes = 0;
  bool deliveryScheduled = false;
  std::size_t dropped = 0;
  std::size_t replaced = 0;
  bool reportWaiting = false;
};
