/*
 * Turns a hub's raw message blocks into typed records by reading fixed offsets. Offsets count from
 * the block's start, so payload byte 0 is at 33 and a minimum length of n makes offsets up to 32 +
 * n readable. Each public decoder checks its minimum before touching the payload; the device,
 * group and configuration decoders then use the length again to tell longer layouts from shorter
 * ones.
 */
#include "HubReplies.h"

#include <algorithm>

#include "HubMessage.h"
#include "MessageText.h"

namespace {

// Bit 1 outranks bit 0: flags 3 give state 2, flags 1 give 1, and flags 4 give 0, since higher
// bits are ignored here.
std::uint8_t stateFromFlags(std::uint8_t flags) {
  if (flags & 0x02) return 2;
  return (flags & 0x01) ? 1 : 0;
}

// N comes from the destination array, so that array's size decides how many message bytes are
// read; the caller's length check must cover them all.
template <std::size_t N>
void copyBytes(std::array<std::uint8_t, N>& field, const std::uint8_t* source) {
  std::copy(source, source + N, field.begin());
}

bool longEnough(const std::uint8_t* message, std::uint32_t minimum) {
  return messageLength(message) >= minimum;
}

}  // namespace

std::optional<DeviceEvent> decodeDeviceInfo(const std::uint8_t* m) {
  if (!longEnough(m, kDeviceInfoMinLength)) return std::nullopt;
  const std::uint32_t length = messageLength(m);
  DeviceEvent device;
  device.idVendor = le::get16(m + 33);
  device.idProduct = le::get16(m + 35);
  device.vendor = readUtf8Field(m + 37, 64);
  device.product = readUtf8Field(m + 101, 64);
  device.address = le::get32(m + 165);
  device.group = m[169];
  device.state = stateFromFlags(m[170]);
  copyBytes(device.boundConnectionUUID, m + 171);
  copyBytes(device.boundConnectionIp, m + 187);
  device.nickname = readUtf8Field(m + 191, 64);
  device.numConfigurations = m[255];
  device.numInterfacesInFirstConfiguration = m[256];
  device.firstInterfaceClass = m[257];
  device.firstInterfaceSubClass = m[258];
  device.firstInterfaceProtocol = m[259];
  // Each trailing field is guarded by the payload length at which it ends: clientId fills offsets
  // 260 to 323, and 323 is 32 + 291. A shorter report leaves the field at its default.
  if (length >= 291) device.clientId = readUtf8Field(m + 260, 64);
  if (length >= 307) copyBytes(device.boundConnectionIp6, m + 324);
  if (length >= 435) device.deviceSerial = readUtf8Field(m + 340, 128);
  if (length >= 499) device.boundClientHostname = readUtf8Field(m + 468, 64);
  device.hideClientInfo = length >= 500 && m[532] != 0;
  // The byte is signed, so 0xFF from the hub reads the same as the -1 for an absent speed.
  device.speed = length >= 501 ? static_cast<std::int8_t>(m[533]) : -1;
  return device;
}

std::optional<GroupEvent> decodeGroupInfo(const std::uint8_t* m) {
  if (!longEnough(m, kGroupInfoMinLength)) return std::nullopt;
  GroupEvent group;
  group.group = m[33];
  // With 221 payload bytes the block ends at offset 253, so offset 254 exists only from 222 on.
  const std::uint8_t flags = messageLength(m) == kGroupInfoMinLength ? m[34] : m[254];
  group.state = stateFromFlags(flags);
  group.extFlags = (flags & 0x04) ? 1 : 0;
  copyBytes(group.boundConnectionUUID, m + 35);
  copyBytes(group.boundConnectionIp, m + 51);
  copyBytes(group.boundConnectionIp6, m + 55);
  group.boundClientHostname = readUtf8Field(m + 71, 64);
  group.nickname = readUtf8Field(m + 135, 50);
  group.clientId = readUtf8Field(m + 185, 64);
  group.portmask = le::get32(m + 249);
  group.hideClientInfo = m[253] != 0;
  return group;
}

std::optional<DeviceBindAck> decodeDeviceBindAck(const std::uint8_t* m) {
  if (!longEnough(m, kDeviceBindAckMinLength)) return std::nullopt;
  return DeviceBindAck{messageAddress(m), le::getSigned32(m + 33), m[37]};
}

std::optional<GroupBindAck> decodeGroupBindAck(const std::uint8_t* m) {
  if (!longEnough(m, kGroupBindAckMinLength)) return std::nullopt;
  return GroupBindAck{le::getSigned32(m + 33), m[39]};
}

std::optional<DeviceUnbindAck> decodeDeviceUnbindAck(const std::uint8_t* m) {
  if (!longEnough(m, kDeviceUnbindAckMinLength)) return std::nullopt;
  return DeviceUnbindAck{messageAddress(m), le::getSigned32(m + 33)};
}

std::optional<GroupUnbindAck> decodeGroupUnbindAck(const std::uint8_t* m) {
  if (!longEnough(m, kGroupUnbindAckMinLength)) return std::nullopt;
  return GroupUnbindAck{le::getSigned32(m + 33), m[37]};
}

std::optional<PowerPortAck> decodePowerPortAck(const std::uint8_t* m) {
  if (!longEnough(m, kPowerPortAckMinLength)) return std::nullopt;
  return PowerPortAck{messageAddress(m), le::getSigned32(m + 33)};
}

std::optional<ServerConfigChangedEvent> decodeServerConfigChange(const std::uint8_t* m) {
  if (!longEnough(m, kServerConfigMinLength)) return std::nullopt;
  ServerConfigChangedEvent change;
  change.serverName = readUtf8Field(m + 33, 128);
  change.serverSerial = readLocaleField(m + 161, 37);
  // These three are read together or not at all; a shorter message leaves their defaults.
  if (messageLength(m) >= 187) {
    change.wayspotAvailable = m[202] != 0;
    change.wayspotEnabled = m[203] != 0;
    copyBytes(change.wayspotId, m + 204);
  }
  return change;
}

std::optional<wxString> decodeServerText(const std::uint8_t* m) {
  if (!longEnough(m, kServerTextMinLength)) return std::nullopt;
  // Text starts at payload byte 32, and subtracting 33 also leaves out the last byte: length 40
  // gives at most the 7 bytes at 65 to 71, and length 33 gives none.
  return readLocaleField(m + 65, messageLength(m) - kServerTextMinLength);
}

std::optional<wxString> decodeServerMessage(const std::uint8_t* m) {
  if (!longEnough(m, kServerMessageMinLength)) return std::nullopt;
  return readLocaleField(m + 33, messageLength(m) - 1);
}
