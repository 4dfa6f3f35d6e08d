#include "ConnectionIds.h"

namespace {

constexpr int kIdCount = 65535;

}  // namespace

// One round at most: with every id live, the round ends where it began.
std::optional<std::uint16_t> ConnectionIds::take(const std::function<bool(std::uint16_t)>& isLive) {
  for (int tried = 0; tried < kIdCount; ++tried) {
    const std::uint16_t candidate = next;
    next = next == kIdCount ? 1 : static_cast<std::uint16_t>(next + 1);
    if (!isLive(candidate)) return candidate;
  }
  return std::nullopt;
}
