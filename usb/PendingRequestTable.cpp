#include "PendingRequestTable.h"

#include <vector>

std::size_t PendingRequestTable::KeyHash::operator()(const PendingKey& key) const {
  const std::uint64_t device = (std::uint64_t{key.connectionId} << 32) | key.address;
  return std::hash<std::uint64_t>()(device * 0x9E3779B97F4A7C15ull ^ key.seqnum);
}

void PendingRequestTable::insert(const PendingKey& key, std::unique_ptr<PendingRequest> request) {
  std::unique_ptr<PendingRequest> replaced;
  std::lock_guard<std::mutex> lock(mutex);
  std::unique_ptr<PendingRequest>& slot = requests[key];
  // Freed after the lock: the last reference to a socket closes it.
  replaced = std::move(slot);
  slot = std::move(request);
}

std::unique_ptr<PendingRequest> PendingRequestTable::take(const PendingKey& key) {
  std::lock_guard<std::mutex> lock(mutex);
  const auto found = requests.find(key);
  if (found == requests.end()) return nullptr;
  std::unique_ptr<PendingRequest> request = std::move(found->second);
  requests.erase(found);
  return request;
}

void PendingRequestTable::dropSocket(const DeviceSocket& socket) {
  std::vector<std::unique_ptr<PendingRequest>> dropped;
  std::lock_guard<std::mutex> lock(mutex);
  for (auto entry = requests.begin(); entry != requests.end();) {
    if (entry->second->socket.get() == &socket) {
      dropped.push_back(std::move(entry->second));
      entry = requests.erase(entry);
    } else {
      ++entry;
    }
  }
}

std::size_t PendingRequestTable::size() const {
  std::lock_guard<std::mutex> lock(mutex);
  return requests.size();
}
