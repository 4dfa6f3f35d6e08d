#pragma once
#include <cstdint>

#include <wx/object.h>
#include <wx/string.h>

// A device whose use needs a password from the user.
class RequestDevicePasswordPayload : public wxObject {
 public:
  std::uint32_t address = 0;
  std::uint16_t connectionId = 0;
};
