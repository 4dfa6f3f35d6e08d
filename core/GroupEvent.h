#pragma once
#include <array>
#include <cstdint>
#include <wx/object.h>
#include <wx/string.h>

// Snapshot of one group of a hub (event 105). State 0 gone, 1 free, 2 in use.
class GroupEvent : public wxObject {
 public:
  std::uint16_t connectionId = 0;
  std::uint8_t group = 0;
  std::uint8_t state = 0;
  std::uint32_t portmask = 0;  // bit n = hub port n + 1
  wxString serverSerial;
  wxString serverName;
  wxString serverInterfaceName;
  std::array<std::uint8_t, 16> connectionUUID{};
  std::array<std::uint8_t, 16> boundConnectionUUID{};
  std::array<std::uint8_t, 4> boundConnectionIp{};
  std::array<std::uint8_t, 16> boundConnectionIp6{};
  wxString boundClientHostname;
  wxString nickname;
  wxString localName;
  wxString clientId;
  bool hideClientInfo = false;
  std::uint32_t extFlags = 0;

  bool isUsedByThisClient() const { return state == 2 && isHeldByThisClient(); }
  // The hub names this client's connection as the holder.
  bool isHeldByThisClient() const { return boundConnectionUUID == connectionUUID; }
};
