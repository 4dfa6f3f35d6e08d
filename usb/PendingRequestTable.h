#pragma once
// The relay's requests that wait for their hub's acknowledgement. Whoever takes a request
// answers it, and only that one: an acknowledgement and an unlink racing for one request give
// the kernel exactly one reply. Any thread; no other lock is taken while the table's is held.
// The device readers store and the links take every request, so the table is cut into
// shards by key, each with its own lock, and the two seldom wait for each other.
#include <array>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "PendingRequest.h"

class PendingRequestTable {
 public:
  // Replaces a request stored under the same key.
  void insert(const PendingKey& key, PendingRequest request);
  // Removes the request and hands it over; none when nothing is stored under the key.
  std::optional<PendingRequest> take(const PendingKey& key);
  // Drops every request to be answered on this socket; they will never be.
  void dropSocket(const DeviceSocket& socket);
  std::size_t size() const;

 private:
  struct KeyHash {
    std::size_t operator()(const PendingKey& key) const;
  };
  struct Shard {
    mutable std::mutex mutex;
    // By value: one allocation per request, made by the reader and freed by a link.
    std::unordered_map<PendingKey, PendingRequest, KeyHash> requests;
  };
  static constexpr std::size_t kShards = 16;

  Shard& shardFor(const PendingKey& key);

  std::array<Shard, kShards> shards;
};
