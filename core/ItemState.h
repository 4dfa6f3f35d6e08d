#pragma once
#include <cstdint>

// The states a hub reports for a device (DeviceEvent::state) and for a group
// (GroupEvent::state); 0 is a device that is gone.
namespace itemstate {
inline constexpr std::uint8_t kFree = 1;
inline constexpr std::uint8_t kInUse = 2;
}  // namespace itemstate
