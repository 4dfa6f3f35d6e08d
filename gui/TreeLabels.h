#pragma once
// What the hub tree shows for each model record: labels, icons and the order of hubs. Pure
// functions of the records (and the language table), so that the rules are tested as tables
// without a display. Main thread (the language table is the main thread's).
#include <wx/string.h>

#include <array>
#include <cstdint>

class ConnectionEvent;
class DeviceEvent;
class GroupEvent;

// Indexes of the tree's image list, in the list's order.
enum TreeImage : int {
  kImageHubConnecting = 1,
  kImageHubUnencrypted = 3,
  kImageUnknownDevice = 4,
  kImageWebcam = 5,
  kImagePhone = 6,
  kImageMassStorage = 7,
  kImagePrinter = 8,
  kImageBluetooth = 9,
  kImageKeyboard = 10,
  kImageMouse = 11,
  kImageCommunication = 12,
  kImageAudio = 13,
  kImageRoot = 14,
  kImageSmartcard = 15,
  kImageGroup = 16,
  kImageHubClosed = 17,
  kImageHubSecure = 18,
  kImageHidSmartcard = 19,
  kImageModem = 20,
};

// The 21 built-in images of the tree, in image-list order.
const std::array<const char*, 21>& treeImageNames();

// The hub's name: its local name, else its server name, else its serial, else "host:port".
wxString hubName(const ConnectionEvent& hub);
// "Connecting to <name>..." while the hub is being connected (states 2 to 4), else the name.
wxString hubLabel(const ConnectionEvent& hub);
int hubImageIndex(const ConnectionEvent& hub);
// The hub's place in the tree: 0 active, 1 being connected, 2 every other state.
int hubSortClass(std::int32_t state);

// Who uses a device or group, as its label ends: empty unless in use (state 2).
struct UsageFacts {
  std::uint8_t state = 0;
  const std::array<std::uint8_t, 16>* connectionUUID = nullptr;
  const std::array<std::uint8_t, 16>* boundConnectionUUID = nullptr;
  bool hideClientInfo = false;
  wxString clientId;
  wxString boundClientHostname;
  const std::array<std::uint8_t, 4>* boundConnectionIp = nullptr;
  const std::array<std::uint8_t, 16>* boundConnectionIp6 = nullptr;
};
UsageFacts usageFactsOf(const DeviceEvent& device);
UsageFacts usageFactsOf(const GroupEvent& group);
wxString usageSuffix(const UsageFacts& facts);
// The numeric text of the bound address: IPv4 when its bytes are not all zero, else IPv6.
wxString boundAddressText(const std::array<std::uint8_t, 4>& ip4,
                          const std::array<std::uint8_t, 16>& ip6);

// The device's type as generated labels name it ("Mass storage", "Unknown", ...).
wxString deviceTypeText(const DeviceEvent& device);
int deviceImageIndex(const DeviceEvent& device);
// The first of local name, nickname and product that is not blank, else
// "<type>, vvvv:pppp, s/n: <serial>".
wxString deviceName(const DeviceEvent& device);
// "<name> <usage suffix>".
wxString deviceLabel(const DeviceEvent& device);
wxString groupUsageText(const GroupEvent& group);
// "<local name or nickname> <usage suffix>".
wxString groupLabel(const GroupEvent& group);
