#pragma once
// The relay's requests that wait for their hub's acknowledgement. Whoever takes a request
// answers it, and only that one: an acknowledgement and an unlink racing for one request give
// the kernel exactly one reply. Any thread; no other lock is taken while the table's is held.
#include <memory>
#include <mutex>
#include <unordered_map>

#include "PendingRequest.h"

class PendingRequestTable {
 public:
  // Replaces a request stored under the same key.
  void insert(const PendingKey& key, std::unique_ptr<PendingRequest> request);
  // Removes the request and hands it over; none when nothing is stored under the key.
  std::unique_ptr<PendingRequest> take(const PendingKey& key);
  // Drops every request to be answered on this socket; they will never be.
  void dropSocket(const DeviceSocket& socket);
  std::size_t size() const;

 private:
  struct KeyHash {
    std::size_t operator()(const PendingKey& key) const;
  };

  mutable std::mutex mutex;
  std::unordered_map<PendingKey, std::unique_ptr<PendingRequest>, KeyHash> requests;
};
