/*
 * Turns hub, device and group records into the texts and icon indexes of the tree. For hubs,
 * hubSortClass is the one test of the state, and both label and icon follow it. Devices and groups
 * are first reduced to a UsageFacts, so a single usageSuffix words the use of either. A name falls
 * through its candidates in order, for hubs and devices down to a text built from what identifies
 * them. No call changes a record or leaves state for the next.
 */
#include "TreeLabels.h"

#include <arpa/inet.h>

#include "core/ConnectionEvent.h"
#include "core/DeviceEvent.h"
#include "core/GroupEvent.h"
#include "core/ItemState.h"
#include "core/Language.h"

namespace {

bool allZero(const std::uint8_t* bytes, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

wxString withoutTrailingBlanks(wxString text) { return text.Trim(true); }

}  // namespace

// The position of a name is its TreeImage value: "group.png" stands at 16, which is kImageGroup.
// Moving or inserting a name shifts the icons after it unless the enum moves too.
const std::array<const char*, 21>& treeImageNames() {
  static const std::array<const char*, 21> names = {
      "bullet_red.png", "bullet_orange.png", "bullet_green.png", "lock_yellow.png",
      "usb-icon.png",   "webcam.png",        "iphone.png",       "mass_storage.png",
      "printer.png",    "bluetooth.png",     "keyboard.png",     "mouse.png",
      "connect.png",    "audio.png",         "monitor_link.png", "smartcard.png",
      "group.png",      "red-cross.png",     "lock-green.png",   "smartcard_blue.png",
      "modem.png"};
  return names;
}

wxString hubName(const ConnectionEvent& hub) {
  if (!hub.localName.empty()) return hub.localName;
  if (!hub.serverName.empty()) return hub.serverName;
  if (!hub.serverSerial.empty()) return hub.serverSerial;
  return wxString::Format("%s:%u", hub.host, static_cast<unsigned>(hub.port));
}

// The middle class is a numeric range, so a new state valued between CONN_STATE_WAITING and
// CONN_STATE_AUTHENTICATING would count as being connected. Any value not named here falls into
// class 2.
int hubSortClass(std::int32_t state) {
  if (state == CONN_STATE_ACTIVE) return 0;
  if (state >= CONN_STATE_WAITING && state <= CONN_STATE_AUTHENTICATING) return 1;
  return 2;
}

wxString hubLabel(const ConnectionEvent& hub) {
  if (hubSortClass(hub.state) == 1) return "Connecting to " + hubName(hub) + "...";
  return hubName(hub);
}

int hubImageIndex(const ConnectionEvent& hub) {
  switch (hubSortClass(hub.state)) {
    case 0:
      return hub.secure ? kImageHubSecure : kImageHubUnencrypted;
    case 1:
      return kImageHubConnecting;
    default:
      return kImageHubClosed;
  }
}

// The UUIDs and addresses are pointers into the record, while the strings are copies. The result
// must therefore not outlive the record; the callers here use it up within one expression.
UsageFacts usageFactsOf(const DeviceEvent& device) {
  return {device.state,
          &device.connectionUUID,
          &device.boundConnectionUUID,
          device.hideClientInfo,
          device.clientId,
          device.boundClientHostname,
          &device.boundConnectionIp,
          &device.boundConnectionIp6};
}

UsageFacts usageFactsOf(const GroupEvent& group) {
  return {group.state,
          &group.connectionUUID,
          &group.boundConnectionUUID,
          group.hideClientInfo,
          group.clientId,
          group.boundClientHostname,
          &group.boundConnectionIp,
          &group.boundConnectionIp6};
}

// The buffer has room for the longer IPv6 form and starts zeroed, so a failed conversion gives an
// empty text. With both addresses all zero the result is "::".
wxString boundAddressText(const std::array<std::uint8_t, 4>& ip4,
                          const std::array<std::uint8_t, 16>& ip6) {
  char text[INET6_ADDRSTRLEN] = {};
  if (!allZero(ip4.data(), ip4.size())) {
    inet_ntop(AF_INET, ip4.data(), text, sizeof text);
  } else {
    inet_ntop(AF_INET6, ip6.data(), text, sizeof text);
  }
  return wxString::FromAscii(text);
}

// The state is tested before the pointers are followed, so a default UsageFacts with its null
// pointers gives an empty text. Use by this connection is tested before hideClientInfo, so the
// user's own use is named even when client details are hidden.
wxString usageSuffix(const UsageFacts& facts) {
  if (facts.state != itemstate::kInUse) return wxString();
  if (*facts.connectionUUID == *facts.boundConnectionUUID) return translate("IN_USE_BY_YOU");
  if (facts.hideClientInfo) return translate("IN_USE_ELSEWHERE");
  // Drops a trailing remark in parentheses: in "Ann (office)" the cut is 3, which leaves "Ann".
  const int cut = facts.clientId.Find(" (");
  const wxString user = cut == wxNOT_FOUND ? facts.clientId : facts.clientId.Left(cut);
  const wxString host = !facts.boundClientHostname.empty()
                            ? facts.boundClientHostname
                            : boundAddressText(*facts.boundConnectionIp, *facts.boundConnectionIp6);
  // The user and host come from the hub: they fill the language text's "%s" and are never a
  // format of their own.
  wxString suffix = translate("IN_USE_BY_AT");
  const int first = suffix.Find("%s");
  if (first != wxNOT_FOUND) suffix.replace(first, 2, user);
  // The search goes on behind the inserted user, so a "%s" within the user's name is not taken for
  // the host's place. With "by %s at %s" and the user "a%sb", first is 3 and the search starts at
  // 7. When nothing is found, npos becomes -1 in the int and equals wxNOT_FOUND.
  const int second = suffix.find("%s", first == wxNOT_FOUND ? 0 : first + user.length());
  if (second != wxNOT_FOUND) suffix.replace(second, 2, host);
  return suffix;
}

// A telling product name wins over the USB class and is returned in its own spelling; the
// upper-case copy serves the comparison alone. "MODEM" is looked for last, so a class 2 device
// with that word in its name stays "Communication".
wxString deviceTypeText(const DeviceEvent& device) {
  const wxString product = device.product.Upper();
  if (product.Contains("IPHONE") || product.Contains("IPOD") || product.Contains("IPAD") ||
      product.Contains("BLUETOOTH")) {
    return device.product;
  }
  // The first interface is trusted to describe the device only when there is exactly one
  // configuration.
  if (device.numConfigurations != 1) return "Unknown";
  switch (device.firstInterfaceClass) {
    case 1:
      return "Audio";
    case 2:
      return "Communication";
    case 3:
      if (device.firstInterfaceProtocol == 2) return "Mouse";
      if (device.firstInterfaceProtocol == 1) return "Keyboard";
      if (device.firstInterfaceProtocol == 0) return "Smartcard";
      return "Unknown";
    case 7:
      return "Printer";
    case 8:
      return "Mass storage";
    case 11:
      return "Smartcard";
    case 14:
      return "Webcam";
    default:
      return product.Contains("MODEM") ? "Modem" : "Unknown";
  }
}

int deviceImageIndex(const DeviceEvent& device) {
  const wxString product = device.product.Upper();
  if (product.Contains("IPHONE") || product.Contains("IPOD") || product.Contains("IPAD")) {
    return kImagePhone;
  }
  // This one model is matched by its ids ahead of the configuration count and interface class, so
  // neither can change its icon.
  if (device.idVendor == 0x046D && device.idProduct == 0x082C) return kImageWebcam;
  if (product.Contains("BLUETOOTH")) return kImageBluetooth;
  if (device.numConfigurations != 1) return kImageUnknownDevice;
  switch (device.firstInterfaceClass) {
    case 1:
      return kImageAudio;
    case 2:
      return kImageCommunication;
    case 3:
      if (device.firstInterfaceProtocol == 2) return kImageMouse;
      if (device.firstInterfaceProtocol == 1) return kImageKeyboard;
      if (device.firstInterfaceProtocol == 0) return kImageHidSmartcard;
      return kImageUnknownDevice;
    case 7:
      return kImagePrinter;
    case 8:
      return kImageMassStorage;
    case 11:
      return kImageSmartcard;
    case 14:
      return kImageWebcam;
    case 10:
      return kImageCommunication;
    default:
      return product.Contains("MODEM") ? kImageModem : kImageUnknownDevice;
  }
}

// Each candidate is trimmed on the right before the test, so a local name of blanks gives way to
// the nickname. DeviceTreeItemData clears the nickname in its copy, so a name made from that
// record passes straight on to the product.
wxString deviceName(const DeviceEvent& device) {
  for (const wxString* candidate : {&device.localName, &device.nickname, &device.product}) {
    const wxString name = withoutTrailingBlanks(*candidate);
    if (!name.empty()) return name;
  }
  return wxString::Format("%s, %04x:%04x, s/n: %s", deviceTypeText(device),
                          static_cast<unsigned>(device.idVendor),
                          static_cast<unsigned>(device.idProduct), device.deviceSerial);
}

// The blank is added even before an empty suffix, so the label of a device that is not in use ends
// in a blank.
wxString deviceLabel(const DeviceEvent& device) {
  return deviceName(device) + " " + usageSuffix(usageFactsOf(device));
}

wxString groupUsageText(const GroupEvent& group) { return usageSuffix(usageFactsOf(group)); }

// Only an empty local name gives way to the nickname; unlike deviceName, blanks are neither
// trimmed nor skipped. A group from placeholderFrom shows "(noname)" but already has a proper
// suffix, as it takes over its device's state and UUIDs.
wxString groupLabel(const GroupEvent& group) {
  const wxString& name = group.localName.empty() ? group.nickname : group.localName;
  return name + " " + groupUsageText(group);
}
