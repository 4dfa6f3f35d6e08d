#pragma once
// The small texts that the device list and the hub, device and group reports share: how an
// item is addressed and named, who holds it, and its autoconnect word. Names and client texts
// go in with their control characters shown as blanks (oneLine), as every report line must.
//
// Threads: pure functions of their arguments; any thread.
#include <wx/string.h>

#include <array>
#include <cstdint>

class DeviceEvent;
class GroupEvent;

// "<server name>.<number>", the name as listed (listedName), which is how an address names
// its hub again; when the name lists as nothing the 64-bit decimal of
// connection id * 2^32 + number, which still tells the items of unnamed hubs apart.
wxString itemAddressText(const wxString& serverName, std::uint16_t connectionId,
                         std::uint32_t number);

// An item as its line of the device list shows it: its name, its local name in double quotes
// and the bracketed text (its address, or the hub's host and port), one blank apart. The
// names are listed (listedName) and left out, with their blank, when they list as nothing:
// the line's first word stands right after the blanks that tell its depth.
wxString treeItemText(const wxString& name, const wxString& localName, const wxString& bracketed);

// The device's nickname as listed; else its product; else
// "<vendor id>:<product id>, s/n: <serial>" in lower-case hexadecimal: the first that lists
// as something.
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
