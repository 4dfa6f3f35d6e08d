#pragma once
// The text addresses of the command words. A device is "<hub name>.<address>" (the hub found
// by getConnectionIdByHubName: by its server name as sent or as the device list shows it, in
// any letter case; the name may hold points, as only the last one splits) or one decimal
// number whose low 32 bits are the address and bits 32 to 47 the connection id (no lookup: the
// connection need not exist). A group is "<hub name>.<group>" with a group from 1 to 255, or
// one decimal number as the reports show it: the low 32 bits the group (1 to 255), bits 32 to
// 47 a connection id other than 0, nothing above. Nothing when the text is no such address or
// names no hub.
#include <wx/string.h>

#include <cstdint>
#include <optional>

class ConnectionRecords;

struct DeviceAddress {
  std::uint32_t address = 0;
  std::uint16_t connectionId = 0;
};

struct GroupAddress {
  std::uint8_t group = 0;
  std::uint16_t connectionId = 0;
};

std::optional<DeviceAddress> parseDeviceAddress(const wxString& text,
                                                const ConnectionRecords& records);
std::optional<GroupAddress> parseGroupAddress(const wxString& text,
                                              const ConnectionRecords& records);
