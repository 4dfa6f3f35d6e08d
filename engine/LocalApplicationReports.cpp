// The text reports: the device list of "LIST" (detailed, also of "LIST FULL", "LIST JSON" and
// the support archive) and the hub, device and group reports of the "... INFO" commands.
// Each holds the record lock while it reads; the detailed list calls the three reports under
// it, and they take it again (it is recursive). Every name a hub chose (and every local name)
// goes in through oneLine: readers, and listToJson, take each line for one item, and a line
// feed in a name would make up another. In the list's own lines a name also loses the blanks
// at its ends (listedName), as the blanks in front of a line tell its depth; the lines' own
// blanks stay as the list's format puts them, around a name that lists as nothing too. The
// records keep the names as they came.
#include <algorithm>
#include <ctime>
#include <mutex>

#include "AutoUseRules.h"
#include "DeviceUsbPath.h"
#include "HubNames.h"
#include "LocalApplication.h"
#include "ReportTexts.h"
#include "core/ConnectionTexts.h"
#include "core/TextHelpers.h"

namespace {

template <typename Item, typename Matches>
const Item* firstOf(const std::vector<Item>& items, Matches matches) {
  const auto found = std::find_if(items.begin(), items.end(), matches);
  return found == items.end() ? nullptr : &*found;
}

}  // namespace

wxString LocalApplication::listDevices(bool detail) {
  std::lock_guard<std::recursive_mutex> lock(records.mutex());
  const bool allRule = AutoUseRules::isOn(*this, AutoUseRules::kAllKey);
  wxString text;
  records.forEach([&](std::uint16_t connectionId, const ConnectionState& record) {
    if (!record.connection) return;
    const ConnectionEvent& hub = *record.connection;
    const wxString hubName = getQualifiedHubName(connectionId);
    const bool hubRule = AutoUseRules::isOn(*this, autoShareKey(hubName));
    text += wxString::Format("%s%s%s (%s:%d)\n", autoConnectMarker(allRule, hubRule),
                             listedName(hub.serverName), localNameText(hub.localName),
                             oneLine(hub.host), hub.port);
    if (detail) text += indentLines(hubInfo(connectionId), 2) + "\n";
    for (const GroupEvent& group : record.groups) {
      const bool groupRule = AutoUseRules::isOn(*this, autoConnectKey(hubName, group.group));
      text += wxString::Format(
          "%s   %s%s (%s) %s\n", autoConnectMarker(allRule || hubRule, groupRule),
          listedName(group.nickname), localNameText(group.localName),
          itemAddressText(records, connectionId, group.group), inUseNote(holderOf(group)));
      if (detail) text += indentLines(groupInfo(group.group, connectionId), 6) + "\n";
      // A device has no rule of its own; any wider rule covers it.
      const wxString deviceMarker = autoConnectMarker(allRule || hubRule || groupRule, false);
      for (const DeviceEvent& device : record.devices) {
        if (device.group != group.group) continue;
        text += wxString::Format("%s       %s%s (%s) %s\n", deviceMarker, deviceListName(device),
                                 localNameText(device.localName),
                                 itemAddressText(records, connectionId, device.address),
                                 inUseNote(holderOf(device)));
        if (detail) text += indentLines(deviceInfo(device.address, connectionId), 10) + "\n";
      }
    }
  });
  return text;
}

wxString LocalApplication::hubInfo(std::uint16_t connectionId) {
  std::lock_guard<std::recursive_mutex> lock(records.mutex());
  const ConnectionState* record = records.find(connectionId);
  if (!record) return wxString();
  const ConnectionEvent& hub = *record->connection;
  wxString text = "NAME: " + oneLine(hub.serverName) + "\n";
  if (!hub.localName.empty()) text += "LOCALNAME: " + oneLine(hub.localName) + "\n";
  text += "MODEL: " + oneLine(hub.modelName) + "\n";
  if (hub.buildstring.empty()) {
    text +=
        wxString::Format("VERSION: %d.%d.%d\n", static_cast<int>(hub.serverMajor),
                         static_cast<int>(hub.serverMinor), static_cast<int>(hub.serverRevision));
  } else {
    text += "VERSION: " + oneLine(hub.buildstring) + "\n";
  }
  text += "STATE: " +
          connectionStateText(hub.state, hub.secure, hub.error, hub.serverError, hub.clientError);
  const wxString certificate =
      hub.secure ? " (" + oneLine(getSslPeerInfoString(connectionId)) + ")" : wxString();
  text += "\nADDRESS: " + oneLine(hub.host) + certificate + " (" +
          getConnectionIpAsString(connectionId) + ")\n";
  text += wxString::Format("PORT: %d\n", hub.port);
  // A hub whose link never came up has no connection time and has not told its serial.
  const bool cameUp = hub.connectedTime != 0;
  const wxString connectedFor =
      cameUp ? wxString::Format("%lld sec",
                                static_cast<long long>(std::time(nullptr) - hub.connectedTime))
             : wxString();
  text += "CONNECTED FOR: " + connectedFor + "\n";
  text += wxString::Format("CONNECTION ID: %u\n", static_cast<unsigned>(hub.connectionId));
  text += "INTERFACE: " + oneLine(hub.interfaceName) + "\n";
  text += "SERIAL NUMBER: " + (cameUp ? oneLine(hub.serverSerial) : wxString()) + "\n";
  const wxString hubName = getQualifiedHubName(connectionId);
  text +=
      "AUTOCONNECT: " +
      autoConnectWord(autoConnectMarker(AutoUseRules::isOn(*this, AutoUseRules::kAllKey),
                                        AutoUseRules::isOn(*this, autoShareKey(hubName)))) +
      "\n";
  return text;
}

wxString LocalApplication::deviceInfo(std::uint32_t address, std::uint16_t connectionId) {
  std::lock_guard<std::recursive_mutex> lock(records.mutex());
  const ConnectionState* record = records.find(connectionId);
  const DeviceEvent* device =
      record ? firstOf(record->devices,
                       [&](const DeviceEvent& candidate) { return candidate.address == address; })
             : nullptr;
  if (!device) return wxString();
  wxString text = "ADDRESS: " + itemAddressText(records, connectionId, device->address) + "\n";
  if (!device->nickname.empty()) text += "NAME: " + oneLine(device->nickname) + "\n";
  if (!device->localName.empty()) text += "LOCALNAME: " + oneLine(device->localName) + "\n";
  text += "VENDOR: " + oneLine(device->vendor) + "\n";
  text += wxString::Format("VENDOR ID: 0x%04x\n", static_cast<unsigned>(device->idVendor));
  text += "PRODUCT: " + oneLine(device->product) + "\n";
  text += wxString::Format("PRODUCT ID: 0x%04x\n", static_cast<unsigned>(device->idProduct));
  if (!device->deviceSerial.empty()) text += "SERIAL: " + oneLine(device->deviceSerial) + "\n";
  text += wxString::Format("PORT ON HUB: %u\n", static_cast<unsigned>(device->portOnHub));
  const AutoUseRules rules =
      AutoUseRules::read(*this, getQualifiedHubName(connectionId), device->group);
  text += "AUTOCONNECT: " + autoConnectWord(autoConnectMarker(rules.any(), false)) + "\n";
  const ItemHolder holder = holderOf(*device);
  text += "IN USE BY: ";
  if (holder.isFree()) {
    text += "NO ONE\n";
  } else if (device->isUsedByThisClient()) {
    // The list says "you" whenever the hub names this client; the report waits for the use
    // to be complete, which is also when the driver knows the device's path.
    text += "YOU\n";
    fillUsbPathOfBoundDevice(records, *this, connectionId, *device);
    if (!device->usbPath.empty()) text += "USB PATH: " + oneLine(device->usbPath) + "\n";
  } else {
    text += otherHolderLine(holder) + "\n";
  }
  if (device->speed >= 0) text += "SPEED: " + speedSTR(device->speed) + "\n";
  return text;
}

wxString LocalApplication::groupInfo(std::uint8_t group, std::uint16_t connectionId) {
  std::lock_guard<std::recursive_mutex> lock(records.mutex());
  const ConnectionState* record = records.find(connectionId);
  const GroupEvent* found =
      record ? firstOf(record->groups,
                       [&](const GroupEvent& candidate) { return candidate.group == group; })
             : nullptr;
  if (!found) return wxString();
  wxString text = "ADDRESS: " + itemAddressText(records, connectionId, found->group) + "\n";
  text += wxString::Format("GROUP: %d\n", static_cast<int>(found->group));
  if (!found->nickname.empty()) text += "NAME: " + oneLine(found->nickname) + "\n";
  if (!found->localName.empty()) text += "LOCALNAME: " + oneLine(found->localName) + "\n";
  text += "PORTS: " + portListText(found->portmask) + "\n";
  const AutoUseRules rules =
      AutoUseRules::read(*this, getQualifiedHubName(connectionId), found->group);
  text +=
      "AUTOCONNECT: " + autoConnectWord(autoConnectMarker(rules.all || rules.hub, rules.group)) +
      "\n";
  const ItemHolder holder = holderOf(*found);
  text += "IN USE BY: ";
  if (holder.isFree()) {
    text += "NO ONE\n";
  } else if (holder.heldByThisClient) {
    text += "YOU\n";
  } else {
    text += otherHolderLine(holder) + "\n";
  }
  return text;
}

wxString LocalApplication::speedSTR(std::int32_t speed) {
  static const char* const kNames[] = {"LOW", "FULL", "HIGH", "SUPERSPEED"};
  if (speed < 0) return "UNDETERMINED";
  if (speed > 3) return "SUPERSPEED PLUS";
  return kNames[speed];
}

wxString LocalApplication::portListText(std::uint32_t portMask) {
  wxString text;
  for (unsigned bit = 0; bit < 32; ++bit) {
    if (portMask & (1u << bit)) text += wxString::Format("%u ", bit + 1);
  }
  return text.Trim(true);
}
