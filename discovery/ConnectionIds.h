#pragma once
// Hands out the 16-bit connection ids: from 1 upward in creation order, 1 again after 65535,
// passing over an id that a live connection still holds. Main thread, under the connection
// manager's lock.
#include <cstdint>
#include <functional>
#include <optional>

class ConnectionIds {
 public:
  // The next id that `isLive` says is free; none when all 65535 are live.
  std::optional<std::uint16_t> take(const std::function<bool(std::uint16_t)>& isLive);

 private:
  std::uint16_t next = 1;
};
