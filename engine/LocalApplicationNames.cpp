// The local names a user gives hubs, devices and groups, the virtual-port assignments, and
// the USB paths the driver finds. Each name goes to the settings (the hub link reads it back
// on every report) and into the model at once; the changed snapshot is re-posted marked, so
// it updates what is still recorded and never brings back what was dropped meanwhile.
#include <wx/log.h>

#include "AssignedVirtualPorts.h"
#include "HubNames.h"
#include "LocalApplication.h"
#include "core/ConfigKey.h"
#include "core/EventBus.h"
#include "core/TextHelpers.h"

namespace {
constexpr unsigned kLargestGroup = 255;
}  // namespace

void LocalApplication::handleRenameHub(wxThreadEvent& event) {
  const auto rename = takePayload<EVT_RENAME_HUB>(event);
  if (!rename) return;
  const HubNameAndPort target = splitHubNameAndPort(rename->hostnameColonPort);
  std::lock_guard<std::recursive_mutex> lock(records.mutex());
  std::optional<std::uint16_t> match;
  records.forEach([&](std::uint16_t connectionId, const ConnectionState& record) {
    if (match || !record.connection) return;
    const ConnectionEvent& hub = *record.connection;
    const bool named = (!rename->serverSerial.empty() &&
                        hub.serverSerial.IsSameAs(rename->serverSerial, false)) ||
                       (!target.name.empty() && hub.serverName.IsSameAs(target.name, false));
    if (named && (target.port == 0 || hub.port == target.port)) match = connectionId;
  });
  // No hub was sent the name as typed: the name as the device list shows it names one too.
  if (!match && !target.name.empty()) {
    match = getConnectionIdByHubName(records, target.name, static_cast<std::uint32_t>(target.port));
  }
  if (!match) {
    if (!rename->serverSerial.empty()) {
      configWriteString(hubLocalNameKey(rename->serverSerial), rename->serverName);
    }
    return;
  }
  // Before the login the hub's serial is not known, and with it the key.
  if (records.find(*match)->connection->serverSerial.empty()) {
    wxLogMessage("Hub %s is not renamed: its serial is not known yet", target.name);
    return;
  }
  std::optional<ConnectionEvent> renamed;
  records.update(*match, [&](ConnectionState& record) {
    // A name the settings did not take is not shown either: it would be gone at the next start.
    if (!configWriteString(hubLocalNameKey(record.connection->serverSerial), rename->serverName)) {
      return;
    }
    record.connection->localName = rename->serverName;
    renamed = *record.connection;
  });
  if (renamed) postUpdateOnlySnapshot<EVT_CONNECTION_STATE>(*renamed);
}

void LocalApplication::handleSetDeviceNickname(wxThreadEvent& event) {
  const auto nickname = takePayload<EVT_SET_DEVICE_NICKNAME>(event);
  if (!nickname) return;
  std::lock_guard<std::recursive_mutex> lock(records.mutex());
  std::optional<DeviceEvent> renamed;
  records.updateDevice(nickname->connectionId, nickname->address, [&](DeviceEvent& device) {
    if (!configWriteString(deviceLocalNameKey(device.idVendor, device.idProduct,
                                              device.deviceSerial, device.address),
                           nickname->string)) {
      return;
    }
    device.localName = nickname->string;
    renamed = device;
  });
  if (renamed) postUpdateOnlySnapshot<EVT_DEVICE_INFO>(*renamed);
}

void LocalApplication::handleSetGroupNickname(wxThreadEvent& event) {
  const auto nickname = takePayload<EVT_SET_GROUP_NICKNAME>(event);
  if (!nickname || nickname->address > kLargestGroup) return;
  std::lock_guard<std::recursive_mutex> lock(records.mutex());
  std::optional<GroupEvent> renamed;
  records.update(nickname->connectionId, [&](ConnectionState& record) {
    for (GroupEvent& group : record.groups) {
      if (group.group != nickname->address) continue;
      if (!configWriteString(groupLocalNameKey(record.connection->serverSerial, group.group),
                             nickname->string)) {
        return;
      }
      group.localName = nickname->string;
      renamed = group;
      return;
    }
  });
  if (renamed) postUpdateOnlySnapshot<EVT_GROUP_INFO>(*renamed);
}

void LocalApplication::handleToggleAssignVirtualPort(wxThreadEvent& event) {
  event.Skip();
  const auto toggle = takePayload<EVT_TOGGLE_ASSIGN_VIRTUAL_PORT>(event);
  if (!toggle) return;
  std::lock_guard<std::recursive_mutex> lock(records.mutex());
  const ConnectionState* record = records.find(toggle->connectionId);
  if (!record) return;
  for (const DeviceEvent& device : record->devices) {
    if (device.address != toggle->address || device.connectionId != toggle->connectionId) {
      continue;
    }
    wxString assigned = assignedPortsForSearch(*this);
    const int found = assigned.Find(assignedPortItemEnd(device.serverSerial, device.address));
    if (found != wxNOT_FOUND) {
      // From the comma before the port number up to the comma that ends the item.
      const size_t begin = assigned.rfind(',', static_cast<size_t>(found));
      const size_t end = assigned.find(',', static_cast<size_t>(found));
      assigned.erase(begin, end - begin);
    } else if (device.virtualPort != 0) {
      assigned +=
          wxString::Format("%d=%s.%u", device.virtualPort, device.serverSerial, device.address);
      if (assigned.StartsWith(",")) assigned.erase(0, 1);
    }
    if (assigned.EndsWith(",")) assigned.RemoveLast();
    if (assigned.StartsWith(",")) assigned.erase(0, 1);
    wxLogMessage("NEW assigned ports %s", assigned);
    configWriteString(kAssignedVirtualPortsKey, assigned);
  }
}

void LocalApplication::handleAddressAssigned(wxThreadEvent& event) {
  event.Skip();
  const auto assigned = takePayload<EVT_DEVICE_USB_PATH>(event);
  if (!assigned) return;
  const wxString path = assigned->string.BeforeFirst(',');
  if (records.updateDevice(assigned->connectionId, assigned->address,
                           [&](DeviceEvent& device) { device.usbPath = path; })) {
    wxLogMessage("Device %u connection %d usb path %s", assigned->address,
                 static_cast<int>(assigned->connectionId), path);
  }
}
