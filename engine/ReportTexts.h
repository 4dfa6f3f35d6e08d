#pragma once
// The small texts that the device list and the hub, device and group reports share: how an
// item is addressed and named, who holds it, and its autoconnect word. Names and client texts
// go in with their control characters shown as blanks (oneLine), as every report line must.
//
// Threads: pure functions of their arguments, but for itemAddressText, which reads the records
// under their lock; any thread.
#include <wx/string.h>

#include <array>
#include <cstdint>

class ConnectionRecords;
class DeviceEvent;
class GroupEvent;

// How the device list and the reports address a group or device: "<hub name>.<number>" with
// the hub's name as the list shows it (listedName), when that text typed back into a command
// names this very hub (the command words resolve it with getConnectionIdByHubName, port 0, and
// split their fields at commas); else the 64-bit decimal of connection id * 2^32 + number,
// which the command words take as it is. So a hub without a name, one that another hub's name
// shadows (the same name, or the same in another letter case or once listed) and one whose
// name holds a comma are all addressed by number. Takes the records lock.
wxString itemAddressText(const ConnectionRecords& records, std::uint16_t connectionId,
                         std::uint32_t number);

// A blank and the local name in double quotes, as listed (listedName); nothing when it lists
// as nothing.
wxString localNameText(const wxString& localName);

// The device's nickname, else its product, each as listed (listedName), the first that lists
// as something; else "<vendor id>:<product id>, s/n: <serial>" in lower-case hexadecimal, the
// serial's control characters shown as blanks and nothing trimmed (an empty serial leaves the
// blank after "s/n:").
wxString deviceListName(const DeviceEvent& device);

// "enabled", "inherited" or "disabled" for the marker "*", "+" or anything else.
wxString autoConnectWord(const wxString& marker);

// What a device or group report says about the client that holds it.
struct ItemHolder {
  wxString clientId;
  // The hub names this client's connection as the holder (the UUIDs alone).
  bool heldByThisClient = false;
  bool hideClientInfo = false;
  // The holder's IPv4 address, or its IPv6 address when the IPv4 one is all zero.
  wxString userAddress;
  wxString hostname;

  bool isFree() const { return clientId.empty(); }
};
ItemHolder holderOf(const DeviceEvent& device);
ItemHolder holderOf(const GroupEvent& group);

// The device list's note: nothing for a free item, else "(In-use by you)",
// "(In-use by someone)" or "(In-use by:<client id> at <address>)".
wxString inUseNote(const ItemHolder& holder);

// The report's line after "IN USE BY: " for an item held by another client: "SOMEONE" when
// it hides itself, else "<client id> AT <address>" and " (<hostname>)" when known.
wxString otherHolderLine(const ItemHolder& holder);

// Dotted decimal, or the usual IPv6 text when all four IPv4 bytes are zero.
wxString userAddressText(const std::array<std::uint8_t, 4>& ip4,
                         const std::array<std::uint8_t, 16>& ip6);
