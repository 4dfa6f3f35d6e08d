#pragma once
// The waiters of the command requests in flight, in registration order. The main thread
// registers them (word handlers) and completes them (device and group reports); a request's
// connection thread removes its own once it has stopped waiting. Shared ownership keeps a
// waiter alive for whichever side still holds it.
//
// Lock order: the list's lock before a waiter's own lock; a waiter's wait never holds the
// list's lock.
#include <memory>
#include <mutex>
#include <vector>

#include "ListenFor.h"

class DeviceEvent;
class GroupEvent;

class RequestWaiters {
 public:
  std::shared_ptr<ListenFor> add(std::uint32_t addressOrGroup, std::uint16_t connectionId,
                                 ListenFor::Kind kind);
  void remove(const std::shared_ptr<ListenFor>& waiter);

  // Completes every waiter the report answers: a use waiter when the report shows the device
  // (group) in use by this client, a stop-using waiter on any other state.
  void completeFor(const DeviceEvent& report);
  void completeFor(const GroupEvent& report);

  void cancelAll();

 private:
  void completeMatching(ListenFor::Kind useKind, ListenFor::Kind stopKind,
                        std::uint32_t addressOrGroup, std::uint16_t connectionId, bool inUse,
                        bool usedByThisClient);

  std::mutex mutex;
  std::vector<std::shared_ptr<ListenFor>> waiters;
};
