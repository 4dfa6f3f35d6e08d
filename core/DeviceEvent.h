#pragma once
#include <array>
#include <cstdint>
#include <wx/object.h>
#include <wx/string.h>

// Snapshot of one USB device of a hub (event 15). State 0 gone, 1 free, 2 in use; in use by
// this client when boundConnectionUUID equals connectionUUID.
class DeviceEvent : public wxObject {
 public:
  wxString vendor;
  wxString product;
  std::uint16_t idVendor = 0;
  std::uint16_t idProduct = 0;
  std::uint32_t address = 0;
  std::uint16_t connectionId = 0;
  std::uint8_t group = 0;
  std::uint8_t state = 0;
  std::uint8_t portOnHub = 0;
  wxString serverSerial;
  wxString serverName;
  wxString serverInterfaceName;
  wxString deviceSerial;
  std::array<std::uint8_t, 16> connectionUUID{};
  std::array<std::uint8_t, 16> boundConnectionUUID{};
  std::array<std::uint8_t, 4> boundConnectionIp{};
  std::array<std::uint8_t, 16> boundConnectionIp6{};
  wxString boundClientHostname;
  wxString nickname;
  wxString localName;
  wxString clientId;
  std::uint8_t numConfigurations = 0;
  std::uint8_t numInterfacesInFirstConfiguration = 0;
  std::uint8_t firstInterfaceClass = 0;
  std::uint8_t firstInterfaceSubClass = 0;
  std::uint8_t firstInterfaceProtocol = 0;
  bool hideClientInfo = false;
  std::int32_t virtualPort = 0;  // 0 = none
  wxString usbPath;
  std::int32_t speed = 0;  // -1 when the hub reported none

  bool isUsedByThisClient() const { return state == 2 && isHeldByThisClient(); }
  // The hub names this client's connection as the holder, whatever the state says.
  bool isHeldByThisClient() const { return boundConnectionUUID == connectionUUID; }
};
