#pragma once
// How much bulk traffic one hub link lets out while another device on it waits for a control
// or interrupt transfer. The hub answers requests in the order they reach it, down the one
// stream of the link, so a control answer waits behind every bulk IN answer the hub has
// written before it; the lever is how many bulk bytes are out at once while such work waits.
//
// While another device has a control or interrupt request open (or had one answered within
// `linger`, so that a driver's next request of a series finds the way clear), a bulk request
// leaves only when the bulk bytes out (IN lengths asked for, OUT data sent) stay within
// kBulkBudgetBytes, or when none are out. Nothing starves: a bulk request counts as out only
// for `holdLimit` after it left (a request the device holds open, a serial adapter's IN that
// waits for data, does not hold up anyone after that), and a held request leaves once it
// has waited `holdLimit`.
//
// Decides only; the link keeps each device's messages in their order around what it holds.
// Not thread-safe: the connection calls it under its transmit-queue lock.
#include <chrono>
#include <cstdint>
#include <optional>
#include <unordered_map>

class LinkFairShare {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::uint64_t kBulkBudgetBytes = 128 * 1024;
  struct Limits {
    std::chrono::milliseconds holdLimit{20};
    std::chrono::milliseconds linger{20};
  };

  explicit LinkFairShare(Limits chosen) : limits(chosen) {}

  // Whether the message may leave now; false only for a bulk request that must wait. A held
  // request is remembered until it leaves, so that its wait is bounded.
  bool mayLeave(const std::uint8_t* message, Clock::time_point now);
  // The message is leaving: a transfer request becomes open, an unlink closes the open
  // requests of its endpoint.
  void leaving(const std::uint8_t* message, Clock::time_point now);
  // A message from the hub; true when it closed an open control or interrupt request or bulk
  // bytes, which may let held requests go.
  bool arrived(const std::uint8_t* message, Clock::time_point now);
  // When the held requests may next be looked at again on time alone; none without any.
  std::optional<Clock::time_point> nextRelease() const;

 private:
  enum class Kind : std::uint8_t { Control, Interrupt, Bulk };
  struct Open {
    Kind kind;
    std::uint32_t address;
    std::uint8_t endpoint;
    std::uint64_t bytes;
    Clock::time_point left;
  };
  struct Request {
    Kind kind;
    std::uint32_t address;
    std::uint8_t endpoint;
    std::uint64_t bytes;
  };

  static std::optional<Request> transferRequest(const std::uint8_t* message);
  static std::uint64_t key(std::uint32_t address, std::uint32_t tag) {
    return (std::uint64_t{address} << 32) | tag;
  }
  void close(std::unordered_map<std::uint64_t, Open>::iterator entry, Clock::time_point now);
  void ageOut(Clock::time_point now);
  bool othersWait(std::uint32_t address, Clock::time_point now) const;

  const Limits limits;
  std::unordered_map<std::uint64_t, Open> open;
  // Per device: control and interrupt requests open, and until when an answered one counts.
  struct Waiting {
    int open = 0;
    Clock::time_point lingerUntil;
  };
  std::unordered_map<std::uint32_t, Waiting> waiting;
  std::uint64_t bulkBytesOut = 0;
  std::unordered_map<std::uint64_t, Clock::time_point> heldSince;
};
