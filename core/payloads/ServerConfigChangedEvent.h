#pragma once
#include <cstdint>
#include <array>
#include <wx/object.h>
#include <wx/string.h>

// New hub name and Wayspot values that a hub announced for one connection.
class ServerConfigChangedEvent : public wxObject {
 public:
  std::uint16_t connectionId = 0;
  wxString serverName;
  wxString serverSerial;
  bool wayspotAvailable = false;
  bool wayspotEnabled = false;
  std::array<std::uint8_t, 16> wayspotId{};
};
