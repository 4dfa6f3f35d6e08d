#pragma once
#include <cstdint>

#include <wx/object.h>
#include <wx/string.h>

// The hub's answer to a device release (status 0 or more; 2 = released on another party's
// request).
class UnbindAckEvent : public wxObject {
 public:
  std::uint32_t address = 0;
  std::uint16_t connectionId = 0;
  std::int32_t status = 0;
};
