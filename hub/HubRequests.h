#pragma once
// The requests this client sends to a hub, each a new zero-filled message block that the
// caller owns (and hands on to the connection's transmit queue).
#include <cstdint>
#include <wx/string.h>

#include "HubMessage.h"

MessageBuffer buildDeviceBind(std::uint32_t address);
MessageBuffer buildDeviceUnbind(std::uint32_t address);
// Only the low 8 bits of the group travel.
MessageBuffer buildGroupBind(std::uint32_t group);
MessageBuffer buildGroupUnbind(std::uint32_t group);
// action: -1 power-cycle the port, 0 off, 1 on; value is passed through unchanged.
MessageBuffer buildPortPowerControl(std::uint32_t address, std::int32_t action, std::uint32_t value);
MessageBuffer buildIgnoreDevice(std::uint16_t idVendor, std::uint16_t idProduct);
// The MD5 digest of the password's UTF-8 bytes as 32 lower-case hex characters.
MessageBuffer buildDevicePassword(std::uint32_t address, const wxString& password);
MessageBuffer buildToggleWayspot(bool on);
