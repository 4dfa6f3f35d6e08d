#pragma once
#include <cstdint>

#include <wx/object.h>
#include <wx/string.h>

// The hub's answer to a group release (status 0 or more).
class GroupUnbindAckEvent : public wxObject {
 public:
  std::uint32_t group = 0;
  std::uint16_t connectionId = 0;
  std::int32_t status = 0;
};
