#include "ReportTexts.h"

#include <arpa/inet.h>

#include <algorithm>

#include "core/DeviceEvent.h"
#include "core/GroupEvent.h"
#include "core/TextHelpers.h"

wxString itemAddressText(const wxString& serverName, std::uint16_t connectionId,
                         std::uint32_t number) {
  const wxString hubName = listedName(serverName);
  if (!hubName.empty()) return wxString::Format("%s.%u", hubName, number);
  const std::uint64_t combined = (static_cast<std::uint64_t>(connectionId) << 32) + number;
  return wxString::Format("%llu", static_cast<unsigned long long>(combined));
}

namespace {

// The word after a blank, or alone in an empty text.
void appendWord(wxString& text, const wxString& word) {
  if (!text.empty()) text += ' ';
  text += word;
}

}  // namespace

wxString treeItemText(const wxString& name, const wxString& localName, const wxString& bracketed) {
  wxString text = listedName(name);
  const wxString local = listedName(localName);
  if (!local.empty()) appendWord(text, "\"" + local + "\"");
  appendWord(text, "(" + bracketed + ")");
  return text;
}

wxString deviceListName(const DeviceEvent& device) {
  for (const wxString* name : {&device.nickname, &device.product}) {
    const wxString listed = listedName(*name);
    if (!listed.empty()) return listed;
  }
  // Joined rather than formatted: a serial may hold a NUL, which would end a formatted one.
  return listedName(wxString::Format("%04x:%04x, s/n: ", static_cast<unsigned>(device.idVendor),
                                     static_cast<unsigned>(device.idProduct)) +
                    device.deviceSerial);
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
  if (holder.heldByThisClient) return "(In-use by you)";
  if (holder.hideClientInfo) return "(In-use by someone)";
  return "(In-use by:" + oneLine(holder.clientId) + " at " + holder.userAddress + ")";
}

wxString otherHolderLine(const ItemHolder& holder) {
  if (holder.hideClientInfo) return "SOMEONE";
  const wxString host =
      holder.hostname.empty() ? wxString() : " (" + oneLine(holder.hostname) + ")";
  return oneLine(holder.clientId) + " AT " + holder.userAddress + host;
}
