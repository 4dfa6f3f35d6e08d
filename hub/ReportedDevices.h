#pragma once
// The devices that one link's hub has reported and not removed, at most
// ConnectionState::kMaximumDevices. A record of a device past them is refused, so that a hub
// that reports ever new devices fills neither the engine's model nor the window's tree;
// records of the devices already there keep coming through, and a device the hub removes
// frees its place.
//
// Not thread-safe: the link's dispatch thread alone uses it.
#include <cstddef>
#include <cstdint>
#include <unordered_set>

class ReportedDevices {
 public:
  // True when the record of the device at `address` goes on: `gone` when the hub removes it.
  bool admit(std::uint32_t address, bool gone);
  // The records that admit has refused so far.
  std::size_t refused() const { return refusedRecords; }
  // True when the refusal just counted is the first or doubles the count: a hub that keeps
  // reporting new devices costs the log one record each time, a few dozen at most, however
  // fast the main thread takes them.
  bool refusalWorthARecord() const;

 private:
  std::unordered_set<std::uint32_t> addresses;
  std::size_t refusedRecords = 0;
};
