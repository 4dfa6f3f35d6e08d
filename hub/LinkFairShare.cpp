/*
 * Tracks the transfer requests in flight on one link and decides from them whether a bulk request
 * goes now or waits. mayLeave may be asked repeatedly about a message; once it goes, leaving
 * enters it in the open table, and an answer, an unlink or its age takes it out again through
 * close, which undoes the counts. bulkBytesOut and the open counts in waiting are therefore sums
 * over that table and must change together with it. The caller passes the time in, so that one
 * decision works with one moment throughout.
 */
#include "LinkFairShare.h"

#include <algorithm>

#include "HubMessage.h"

namespace {

constexpr std::uint8_t kPipeInterrupt = 1;
constexpr std::uint8_t kPipeBulk = 3;
// The endpoint is payload byte 0, the pipe bytes 5 to 8 and the length asked for bytes 9 to 12, so
// an OUT request's data starts at 13.
constexpr std::uint32_t kBulkIntFixedLength = 13;
constexpr std::uint8_t kDirectionIn = 0x80;
// A control or interrupt request the hub never answered (the hub answers each within its
// 3 s timeout) stops counting as waiting work after this.
constexpr auto kForgetOpenAfter = std::chrono::seconds(10);

bool sameEndpoint(std::uint8_t open, std::uint8_t unlinked) {
  // Endpoint 0 is one control pipe for both directions.
  if ((open & 0x7F) == 0) return (unlinked & 0x7F) == 0;
  return open == unlinked;
}

}  // namespace

std::optional<LinkFairShare::Request> LinkFairShare::transferRequest(const std::uint8_t* message) {
  const std::uint32_t address = messageAddress(message);
  if (messageType(message) == MSG_CTRL_REQUEST) return Request{Kind::Control, address, 0, 0};
  if (messageType(message) != MSG_BULK_INT_REQUEST || messageLength(message) < kBulkIntFixedLength) {
    return std::nullopt;
  }
  const std::uint8_t* payload = message + kHubHeaderSize;
  const std::uint8_t endpoint = payload[0];
  const std::uint32_t pipe = le::get32(payload + 5);
  if (pipe == kPipeInterrupt) return Request{Kind::Interrupt, address, endpoint, 0};
  if (pipe != kPipeBulk) return std::nullopt;
  // An IN request for 16384 bytes counts as 16384 although the message is short; an OUT request
  // with 525 payload bytes counts as 512. The length check above keeps the subtraction from
  // wrapping.
  const std::uint64_t bytes = (endpoint & kDirectionIn) != 0
                                  ? le::get32(payload + 9)
                                  : messageLength(message) - kBulkIntFixedLength;
  return Request{Kind::Bulk, address, endpoint, bytes};
}

bool LinkFairShare::mayLeave(const std::uint8_t* message, Clock::time_point now) {
  const std::optional<Request> request = transferRequest(message);
  if (!request || request->kind != Kind::Bulk || !othersWait(request->address, now)) return true;
  // Must come before the budget test, since it takes expired bulk requests out of bulkBytesOut.
  ageOut(now);
  // With 100000 bytes out, a request for 40000 would make 140000, over the budget of 131072, and
  // waits. With none out, even a request larger than the budget goes.
  if (bulkBytesOut == 0 || bulkBytesOut + request->bytes <= kBulkBudgetBytes) return true;
  // emplace leaves an existing entry alone, so the wait is measured from the first refusal however
  // often the request is asked about.
  const Clock::time_point held =
      heldSince.emplace(key(request->address, messageRequestTag(message)), now).first->second;
  return now - held >= limits.holdLimit;
}

void LinkFairShare::leaving(const std::uint8_t* message, Clock::time_point now) {
  const std::uint32_t address = messageAddress(message);
  if (messageType(message) == MSG_UNLINK_REQUEST && messageLength(message) >= 1) {
    const std::uint8_t endpoint = message[kHubHeaderSize];
    for (auto entry = open.begin(); entry != open.end();) {
      // Taken before close erases the entry; erasing from an unordered_map leaves the other
      // iterators valid.
      const auto next = std::next(entry);
      if (entry->second.address == address && sameEndpoint(entry->second.endpoint, endpoint)) {
        close(entry, now);
      }
      entry = next;
    }
    return;
  }
  const std::optional<Request> request = transferRequest(message);
  if (!request) return;
  const std::uint64_t tag = key(address, messageRequestTag(message));
  // Without this, nextRelease would keep reporting a time for a request that has already gone.
  heldSince.erase(tag);
  const auto [entry, added] =
      open.emplace(tag, Open{request->kind, address, request->endpoint, request->bytes, now});
  // A tag used again replaces its old request, as the hub's answer will be for the new one.
  if (!added) {
    close(entry, now);
    open.emplace(tag, Open{request->kind, address, request->endpoint, request->bytes, now});
  }
  if (request->kind == Kind::Bulk) {
    bulkBytesOut += request->bytes;
  } else {
    ++waiting[address].open;
  }
}

bool LinkFairShare::arrived(const std::uint8_t* message, Clock::time_point now) {
  const std::uint8_t type = messageType(message);
  if (type != MSG_CTRL_ACK && type != MSG_BULK_INT_ACK) return false;
  const auto entry = open.find(key(messageAddress(message), messageRequestTag(message)));
  // An answer to a request that was unlinked or aged out finds no entry, so its bytes are not
  // subtracted a second time.
  if (entry == open.end()) return false;
  close(entry, now);
  return true;
}

void LinkFairShare::close(std::unordered_map<std::uint64_t, Open>::iterator entry,
                          Clock::time_point now) {
  const Open& request = entry->second;
  if (request.kind == Kind::Bulk) {
    bulkBytesOut -= request.bytes;
  } else {
    Waiting& device = waiting[request.address];
    --device.open;
    device.lingerUntil = now + limits.linger;
  }
  // Must stay last, because request refers into the entry.
  open.erase(entry);
}

// Bulk requests out longer than the hold limit, and control or interrupt requests the hub
// never answered, stop counting; so do devices whose last answer lingered out.
void LinkFairShare::ageOut(Clock::time_point now) {
  for (auto entry = open.begin(); entry != open.end();) {
    const auto next = std::next(entry);
    const Open& request = entry->second;
    const auto age = now - request.left;
    if (request.kind == Kind::Bulk ? age >= limits.holdLimit : age >= kForgetOpenAfter) {
      close(entry, now);
    }
    entry = next;
  }
  for (auto device = waiting.begin(); device != waiting.end();) {
    device = device->second.open == 0 && device->second.lingerUntil <= now ? waiting.erase(device)
                                                                         : std::next(device);
  }
}

bool LinkFairShare::othersWait(std::uint32_t address, Clock::time_point now) const {
  return std::any_of(waiting.begin(), waiting.end(), [&](const auto& device) {
    return device.first != address && (device.second.open > 0 || device.second.lingerUntil > now);
  });
}

std::optional<LinkFairShare::Clock::time_point> LinkFairShare::nextRelease() const {
  std::optional<Clock::time_point> soonest;
  const auto consider = [&soonest](Clock::time_point moment) {
    if (!soonest || moment < *soonest) soonest = moment;
  };
  if (heldSince.empty()) return soonest;
  for (const auto& held : heldSince) consider(held.second + limits.holdLimit);
  for (const auto& entry : open) {
    if (entry.second.kind == Kind::Bulk) consider(entry.second.left + limits.holdLimit);
  }
  for (const auto& device : waiting) {
    // A device with requests still open gives no time here; the limit of the held request itself
    // bounds that wait.
    if (device.second.open == 0) consider(device.second.lingerUntil);
  }
  return soonest;
}
