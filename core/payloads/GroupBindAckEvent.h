#pragma once
#include <cstdint>

#include <wx/object.h>
#include <wx/string.h>

// The hub's answer to a group use: 0 success, 1 error, 4 other failure, 6 password needed,
// 8 temporarily blocked.
class GroupBindAckEvent : public wxObject {
 public:
  std::uint32_t group = 0;
  std::uint16_t connectionId = 0;
  std::int32_t status = 0;
};
