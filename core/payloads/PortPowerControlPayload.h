#pragma once
#include <cstdint>

#include <wx/object.h>
#include <wx/string.h>

// Power of one device's port: -1 cycle it in the hub, 0 off, 1 on. The value is passed to
// the hub unchanged.
class PortPowerControlPayload : public wxObject {
 public:
  std::uint32_t address = 0;
  std::uint16_t connectionId = 0;
  std::int32_t on = 0;
  std::uint32_t value = 0;
};
