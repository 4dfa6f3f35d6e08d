/*
 * Builds the short texts of the reports from the hub records and from device or group events. An
 * item's address goes to the records twice, once to read the hub's name and once to resolve that
 * name back, and becomes a plain number when the two disagree. What an event says of its holder is
 * first copied into an ItemHolder, and both holder texts are then made from that copy alone.
 */
#include "ReportTexts.h"

#include <arpa/inet.h>

#include <algorithm>
#include <mutex>

#include "HubNames.h"
#include "core/ConnectionRecords.h"
#include "core/DeviceEvent.h"
#include "core/GroupEvent.h"
#include "core/TextHelpers.h"

namespace {

// The hub's name as an address would show it: as listed, and only when typed back it names
// this hub again; else nothing.
wxString addressHubName(const ConnectionRecords& records, std::uint16_t connectionId) {
  // Held until the return, so that the name is resolved against the same records it was read from.
  std::lock_guard<std::recursive_mutex> lock(records.mutex());
  const ConnectionState* record = records.find(connectionId);
  if (!record || !record->connection) return wxString();
  const wxString name = listedName(record->connection->serverName);
  // A comma would end the command's field inside the name.
  if (name.empty() || name.Contains(",")) return wxString();
  return getConnectionIdByHubName(records, name) == connectionId ? name : wxString();
}

}  // namespace

wxString itemAddressText(const ConnectionRecords& records, std::uint16_t connectionId,
                         std::uint32_t number) {
  const wxString hubName = addressHubName(records, connectionId);
  if (!hubName.empty()) return wxString::Format("%s.%u", hubName, number);
  // Widened before the shift, since a 32-bit integer cannot be shifted by 32 places. Connection 2
  // with number 5 gives 2 * 4294967296 + 5 = 8589934597.
  const std::uint64_t combined = (static_cast<std::uint64_t>(connectionId) << 32) + number;
  return wxString::Format("%llu", static_cast<unsigned long long>(combined));
}

wxString localNameText(const wxString& localName) {
  const wxString listed = listedName(localName);
  return listed.empty() ? wxString() : " \"" + listed + "\"";
}

wxString deviceListName(const DeviceEvent& device) {
  for (const wxString* name : {&device.nickname, &device.product}) {
    const wxString listed = listedName(*name);
    if (!listed.empty()) return listed;
  }
  // Each id is padded to four digits, so a vendor id of 0x5ac reads "05ac".
  return wxString::Format("%04x:%04x, s/n: %s", static_cast<unsigned>(device.idVendor),
                          static_cast<unsigned>(device.idProduct), oneLine(device.deviceSerial));
}

wxString autoConnectWord(const wxString& marker) {
  if (marker == "*") return "enabled";
  if (marker == "+") return "inherited";
  return "disabled";
}

wxString userAddressText(const std::array<std::uint8_t, 4>& ip4,
                         const std::array<std::uint8_t, 16>& ip6) {
  const bool hasIp4 = std::any_of(ip4.begin(), ip4.end(), [](std::uint8_t byte) { return byte; });
  if (hasIp4) return wxString::Format("%u.%u.%u.%u", ip4[0], ip4[1], ip4[2], ip4[3]);
  char text[INET6_ADDRSTRLEN] = {};
  // Sixteen bytes always fit the buffer, so the conversion cannot fail.
  inet_ntop(AF_INET6, ip6.data(), text, sizeof text);
  return wxString::FromAscii(text);
}

namespace {

// One body for both event classes, which need only share these member names.
template <typename Item>
ItemHolder holderOfItem(const Item& item) {
  ItemHolder holder;
  holder.clientId = item.clientId;
  holder.heldByThisClient = item.isHeldByThisClient();
  holder.hideClientInfo = item.hideClientInfo;
  holder.userAddress = userAddressText(item.boundConnectionIp, item.boundConnectionIp6);
  holder.hostname = item.boundClientHostname;
  return holder;
}

}  // namespace

ItemHolder holderOf(const DeviceEvent& device) { return holderOfItem(device); }
ItemHolder holderOf(const GroupEvent& group) { return holderOfItem(group); }

wxString inUseNote(const ItemHolder& holder) {
  if (holder.isFree()) return wxString();
  // Tested before the hiding flag, so that a client which hides itself still sees its own items
  // marked as its own.
  if (holder.heldByThisClient) return "(In-use by you)";
  if (holder.hideClientInfo) return "(In-use by someone)";
  return "(In-use by:" + oneLine(holder.clientId) + " at " + holder.userAddress + ")";
}

wxString otherHolderLine(const ItemHolder& holder) {
  // A free item or one held by this client is not told apart here, so that has to be settled
  // before the call.
  if (holder.hideClientInfo) return "SOMEONE";
  const wxString host =
      holder.hostname.empty() ? wxString() : " (" + oneLine(holder.hostname) + ")";
  return oneLine(holder.clientId) + " AT " + holder.userAddress + host;
}
