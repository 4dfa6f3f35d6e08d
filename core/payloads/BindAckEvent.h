#pragma once
#include <cstdint>

#include <wx/object.h>
#include <wx/string.h>

// The hub's answer to a device use: 0 success, 1 error, 4 other failure, 6 password needed,
// 7 group not owned, 8 temporarily blocked.
class BindAckEvent : public wxObject {
 public:
  std::uint32_t address = 0;
  std::uint16_t connectionId = 0;
  std::int32_t result = 0;
  std::int32_t speed = 0;
};
