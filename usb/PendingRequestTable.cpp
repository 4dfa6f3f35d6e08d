#include "PendingRequestTable.h"

#include <vector>

std::size_t PendingRequestTable::KeyHash::operator()(const PendingKey& key) const {
  const std::uint64_t device = (std::uint64_t{key.connectionId} << 32) | key.address;
  return std::hash<std::uint64_t>()(device * 0x9E3779B97F4A7C15ull ^ key.seqnum);
}

// A device's requests have consecutive sequence numbers, so they spread over every shard.
PendingRequestTable::Shard& PendingRequestTable::shardFor(const PendingKey& key) {
  return shards[(key.seqnum ^ key.address ^ key.connectionId) % kShards];
}

void PendingRequestTable::insert(const PendingKey& key, PendingRequest request) {
  PendingRequest replaced;
  Shard& shard = shardFor(key);
  std::lock_guard<std::mutex> lock(shard.mutex);
  PendingRequest& slot = shard.requests[key];
  // Freed after the lock: the last reference to a socket closes it.
  replaced = std::move(slot);
  slot = std::move(request);
}

std::optional<PendingRequest> PendingRequestTable::take(const PendingKey& key) {
  Shard& shard = shardFor(key);
  std::lock_guard<std::mutex> lock(shard.mutex);
  const auto found = shard.requests.find(key);
  if (found == shard.requests.end()) return std::nullopt;
  std::optional<PendingRequest> request = std::move(found->second);
  shard.requests.erase(found);
  return request;
}

void PendingRequestTable::dropSocket(const DeviceSocket& socket) {
  // Freed after the locks: the last reference to a socket closes it.
  std::vector<PendingRequest> dropped;
  for (Shard& shard : shards) {
    std::lock_guard<std::mutex> lock(shard.mutex);
    for (auto entry = shard.requests.begin(); entry != shard.requests.end();) {
      if (entry->second.socket.get() == &socket) {
        dropped.push_back(std::move(entry->second));
        entry = shard.requests.erase(entry);
      } else {
        ++entry;
      }
    }
  }
}

std::size_t PendingRequestTable::size() const {
  std::size_t count = 0;
  for (const Shard& shard : shards) {
    std::lock_guard<std::mutex> lock(shard.mutex);
    count += shard.requests.size();
  }
  return count;
}
