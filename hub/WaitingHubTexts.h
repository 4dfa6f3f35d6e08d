#pragma once
// What of one hub link's texts waits for the main thread. Each text the hub sends becomes a
// message event, which the main thread logs (with a sync to the storage device) and may
// show; a hub that sends faster than that would otherwise have the client hold every text
// it sent. At most kMaximumTexts texts, and kMaximumBytes of them as the hub sent them (held
// as wide strings, about four times that), wait at once per link. A text beyond either
// bound is dropped and counted, and the count is logged with the hub's name once the main
// thread gets to it: one record a burst, never more than one waiting.
//
// Shared by the link's protocol handler and the events it posted, which may outlive it.
// post runs on the protocol handler's dispatch thread; a text stops waiting on whichever
// thread deletes its event (the main thread, once the event's handlers have run).
#include <wx/string.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>

#include "core/EventTraits.h"

class WaitingHubTexts : public std::enable_shared_from_this<WaitingHubTexts> {
 public:
  static constexpr std::size_t kMaximumTexts = 1000;
  static constexpr std::size_t kMaximumBytes = 16 * 1024 * 1024;

  // Names the hub in the record of what was dropped; called only for the first text a burst
  // drops, so that a flood costs no name per text.
  using HubName = std::function<wxString()>;

  // Posts the text's event when it may wait as well; `bytes` is its size as the hub sent it.
  // Create with std::make_shared.
  template <int Id>
  void post(const MessageBoxEvent& text, std::size_t bytes, const HubName& hubName) {
    static_assert(std::is_same_v<typename EventTraits<Id>::Carried, MessageBoxEvent>,
                  "this id carries no message");
    postWithId(Id, text, bytes, hubName);
  }

 private:
  class WaitingTextEvent;

  void postWithId(int eventId, const MessageBoxEvent& text, std::size_t bytes,
                  const HubName& hubName);
  void stopWaiting(std::size_t bytes);
  void reportDropped(const wxString& hub);

  // Guards the counts only; nothing is called while it is held.
  std::mutex mutex;
  std::size_t texts = 0;
  std::size_t waitingBytes = 0;
  std::size_t dropped = 0;
  bool reportWaiting = false;
};
