/*
 * Matches device and group reports to the waiters of pending commands. Both completeFor overloads
 * reduce their report to the same values and leave the choice to completeMatching. Completing or
 * cancelling a waiter does not take it off the list; only remove does that.
 */
#include "RequestWaiters.h"

#include <algorithm>

#include "core/DeviceEvent.h"
#include "core/GroupEvent.h"
#include "core/ItemState.h"

std::shared_ptr<ListenFor> RequestWaiters::add(std::uint32_t addressOrGroup,
                                               std::uint16_t connectionId, ListenFor::Kind kind) {
  auto waiter = std::make_shared<ListenFor>(addressOrGroup, connectionId, kind);
  std::lock_guard<std::mutex> lock(mutex);
  waiters.push_back(waiter);
  return waiter;
}

// Compares pointers, so another waiter for the same device stays; a waiter that is not listed
// changes nothing.
void RequestWaiters::remove(const std::shared_ptr<ListenFor>& waiter) {
  std::lock_guard<std::mutex> lock(mutex);
  waiters.erase(std::remove(waiters.begin(), waiters.end(), waiter), waiters.end());
}

void RequestWaiters::completeFor(const DeviceEvent& report) {
  completeMatching(ListenFor::Kind::UseDevice, ListenFor::Kind::StopUsingDevice, report.address,
                   report.connectionId, report.state == itemstate::kInUse,
                   report.isUsedByThisClient());
}

void RequestWaiters::completeFor(const GroupEvent& report) {
  completeMatching(ListenFor::Kind::UseGroup, ListenFor::Kind::StopUsingGroup, report.group,
                   report.connectionId, report.state == itemstate::kInUse,
                   report.isUsedByThisClient());
}

void RequestWaiters::completeMatching(ListenFor::Kind useKind, ListenFor::Kind stopKind,
                                      std::uint32_t addressOrGroup, std::uint16_t connectionId,
                                      bool inUse, bool usedByThisClient) {
  // In use by another client completes nobody: the use waiter goes on waiting.
  if (inUse && !usedByThisClient) return;
  // For group 2 on connection 1, a report of use by this client completes UseGroup waiters, and
  // one with a state other than in use completes StopUsingGroup waiters.
  const ListenFor::Kind completedKind = inUse ? useKind : stopKind;
  std::lock_guard<std::mutex> lock(mutex);
  // Goes through the whole list, since several requests may wait for the same report.
  for (const auto& waiter : waiters) {
    if (waiter->kind == completedKind && waiter->addressOrGroup == addressOrGroup &&
        waiter->connectionId == connectionId) {
      waiter->complete();
    }
  }
}

void RequestWaiters::cancelAll() {
  std::lock_guard<std::mutex> lock(mutex);
  for (const auto& waiter : waiters) waiter->cancel();
}
