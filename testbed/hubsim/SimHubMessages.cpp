/*
 * Turns the simulator's field structs into the byte messages that a hub sends. The reports whose
 * length a test may choose start as a zero-filled message of full size, get each field written at
 * a fixed offset, and are cut or padded as the last step. The acknowledgements of fixed size skip
 * that last step, and the pings, texts and other short messages hand their payload straight to the
 * codec. Offsets count from the start of the message, header included. The functions share no
 * state, so they can be called in any order.
 */
#include "testbed/hubsim/SimHubMessages.h"

#include <algorithm>

#include "testbed/hubsim/SimCodec.h"
#include "testbed/hubsim/SimMessageTypes.h"

namespace simhub {

namespace {

using simcodec::putI32;
using simcodec::putText;
using simcodec::putU16;
using simcodec::putU32;

// The full sizes include the header and end with the last field of their layout: here four bytes
// written at 839 end at 843. A field added at the end needs the size raised with it, as the writes
// rely on the room being there.
constexpr std::size_t kLoginAckFull = 843;
constexpr std::size_t kDeviceInfoFull = 534;
constexpr std::size_t kGroupInfoFull = 255;
// Unlike its neighbours this counts payload bytes only, because it is compared with the length
// field of the group report.
constexpr std::size_t kGroupShortFormLength = 221;
constexpr std::size_t kConfigChangeFull = 220;
constexpr std::size_t kDescriptorsOffset = 38;
// The name follows the descriptor area directly: 38 + 65553 = 65591. The three numbers must change
// together.
constexpr std::size_t kDeviceNameOffset = 65591;

// A zero-filled message of `fullSize` bytes, header included, to be laid out and then fitted.
Bytes blank(std::uint8_t type, std::uint32_t address, std::size_t fullSize) {
  // The size must be at least that of the header, or the unsigned subtraction wraps to a huge
  // count.
  return simcodec::buildMessage(type, address, Bytes(fullSize - simcodec::kMessageHeaderSize));
}

// `length` counts the payload without the header. The length field is rewritten after the resize,
// so that the header agrees with the bytes that follow, even for a length of 0 or one beyond the
// full layout.
Bytes fitted(Bytes message, std::uint32_t length) {
  message.resize(simcodec::kMessageHeaderSize + length, 0);
  putU32(message, simcodec::kLengthOffset, length);
  return message;
}

// Does not check bounds: offset + N must lie within the message. The builders therefore write
// while the message still has its full size, and a short requested length only cuts afterwards.
template <std::size_t N>
void putArray(Bytes& bytes, std::size_t offset, const std::array<std::uint8_t, N>& values) {
  std::copy(values.begin(), values.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

// The text ends with the message, so that its zero byte is the last payload byte.
Bytes textMessage(std::uint8_t type, std::size_t unreadBytes, const std::string& text) {
  // The extra byte is never copied over and stays zero as the terminator. "Hi" after 32 unread
  // bytes makes a payload of 35: the text at 32 and 33, the zero at 34.
  Bytes payload(unreadBytes + text.size() + 1, 0);
  std::copy(text.begin(), text.end(), payload.begin() + static_cast<std::ptrdiff_t>(unreadBytes));
  return simcodec::buildMessage(type, 0, payload);
}

// The device descriptor and one configuration with one interface and no endpoint.
Bytes minimalDescriptors(const SimDeviceInfo& device) {
  // Bytes not set below stay zero, among them the string indexes and the interface's endpoint
  // count.
  Bytes bytes(18 + 9 + 9, 0);
  bytes[0] = 18;             // bLength
  bytes[1] = 1;              // DEVICE
  putU16(bytes, 2, 0x0200);  // bcdUSB
  bytes[7] = 64;             // bMaxPacketSize0
  putU16(bytes, 8, device.idVendor);
  putU16(bytes, 10, device.idProduct);
  putU16(bytes, 12, 0x0100);  // bcdDevice
  bytes[17] = 1;              // bNumConfigurations
  const std::size_t configuration = 18;
  bytes[configuration] = 9;
  bytes[configuration + 1] = 2;          // CONFIGURATION
  // 9 + 9; the device descriptor is not part of this total, although its own length is also 18.
  putU16(bytes, configuration + 2, 18);  // wTotalLength: itself and the interface
  bytes[configuration + 4] = 1;          // bNumInterfaces
  bytes[configuration + 5] = 1;          // bConfigurationValue
  bytes[configuration + 7] = 0x80;       // bmAttributes: bus-powered
  // The field counts in units of 2 mA, hence 50.
  bytes[configuration + 8] = 50;         // bMaxPower: 100 mA
  const std::size_t interface = configuration + 9;
  bytes[interface] = 9;
  bytes[interface + 1] = 4;  // INTERFACE
  bytes[interface + 5] = device.interfaceClass;
  bytes[interface + 6] = device.interfaceSubClass;
  bytes[interface + 7] = device.interfaceProtocol;
  return bytes;
}

}  // namespace

Bytes loginAck(const SimLoginAck& fields) {
  Bytes message = blank(simtype::kServerLoginAck, 0, kLoginAckFull);
  message[33] = fields.protocolVersion;
  putText(message, 34, 128, fields.serverName);
  putText(message, 162, 37, fields.serverSerial);
  putArray(message, 201, fields.uuid);
  message[217] = fields.serverMajor;
  message[218] = fields.serverMinor;
  message[219] = fields.serverRevision;
  message[220] = fields.remoteAdmin;
  putText(message, 221, 256, fields.modelName);
  putText(message, 477, 256, fields.interfaceName);
  message[733] = fields.wayspotAvailable;
  message[734] = fields.wayspotEnabled;
  putArray(message, 735, fields.wayspotId);
  putU32(message, 751, fields.serverError);
  putText(message, 755, 80, fields.buildstring);
  putU32(message, 835, fields.hubFlags);
  putU32(message, 839, fields.hubRxBufferSize);
  return fitted(std::move(message), fields.length);
}

Bytes serverPingAck() { return simcodec::buildMessage(simtype::kServerPingAck, 0, {}); }

Bytes clientPing() { return simcodec::buildMessage(simtype::kClientPing, 0, {}); }

// The address goes out twice, in the header and again in the payload at 165.
Bytes deviceInfo(const SimDeviceInfo& fields) {
  Bytes message = blank(simtype::kDeviceInfo, fields.address, kDeviceInfoFull);
  putU16(message, 33, fields.idVendor);
  putU16(message, 35, fields.idProduct);
  putText(message, 37, 64, fields.vendor);
  putText(message, 101, 64, fields.product);
  putU32(message, 165, fields.address);
  message[169] = fields.group;
  message[170] = fields.flags;
  putArray(message, 171, fields.boundConnectionUuid);
  putArray(message, 187, fields.boundConnectionIp);
  putText(message, 191, 64, fields.nickname);
  message[255] = fields.numConfigurations;
  message[256] = fields.numInterfaces;
  message[257] = fields.interfaceClass;
  message[258] = fields.interfaceSubClass;
  message[259] = fields.interfaceProtocol;
  putText(message, 260, 64, fields.clientId);
  putArray(message, 324, fields.boundConnectionIp6);
  putText(message, 340, 128, fields.deviceSerial);
  putText(message, 468, 64, fields.boundClientHostname);
  message[532] = fields.hideClientInfo;
  message[533] = static_cast<std::uint8_t>(fields.speed);
  return fitted(std::move(message), fields.length);
}

Bytes groupInfo(const SimGroupInfo& fields) {
  Bytes message = blank(simtype::kGroupInfo, fields.group, kGroupInfoFull);
  message[33] = fields.group;
  putArray(message, 35, fields.boundConnectionUuid);
  putArray(message, 51, fields.boundConnectionIp);
  putArray(message, 55, fields.boundConnectionIp6);
  putText(message, 71, 64, fields.boundClientHostname);
  putText(message, 135, 50, fields.nickname);
  putText(message, 185, 64, fields.clientId);
  putU32(message, 249, fields.portmask);
  message[253] = fields.hideClientInfo;
  // The flags moved as the layout grew. With the payload starting at byte 33, a length of 221 ends
  // just before byte 254, so flags put there would be cut off and go to 34 instead. From 222 on
  // they sit at 254 and byte 34 stays zero.
  message[fields.length <= kGroupShortFormLength ? 34 : 254] = fields.flags;
  return fitted(std::move(message), fields.length);
}

// Bytes 198 to 201, between the serial and the wayspot fields, are left zero.
Bytes configChange(const SimConfigChange& fields) {
  Bytes message = blank(simtype::kServerConfigChange, 0, kConfigChangeFull);
  putText(message, 33, 128, fields.serverName);
  putText(message, 161, 37, fields.serverSerial);
  message[202] = fields.wayspotAvailable;
  message[203] = fields.wayspotEnabled;
  putArray(message, 204, fields.wayspotId);
  return fitted(std::move(message), fields.length);
}

Bytes serverText(const std::string& text) { return textMessage(simtype::kServerText, 32, text); }

Bytes serverMessage(const std::string& text) {
  return textMessage(simtype::kServerMessage, 0, text);
}

Bytes useDeviceRequest(std::uint32_t address) {
  return simcodec::buildMessage(simtype::kUseDeviceRequest, address, {});
}

Bytes unknownMessage(std::uint32_t length) {
  Bytes payload(length);
  // The pattern counts up and starts again at 0 after 255, so payload byte 256 is 0 once more.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i);
  return simcodec::buildMessage(simtype::kUnknown, 0, payload);
}

Bytes deviceBindAck(std::int32_t result, const SimDeviceInfo& device) {
  return deviceBindAck(result, device, minimalDescriptors(device));
}

// Nothing is fitted here, so a refusal is as long as a grant. With the payload starting at byte 33
// the message has 65911 bytes, which leaves 319 for the name before the final zero.
Bytes deviceBindAck(std::int32_t result, const SimDeviceInfo& device, const Bytes& descriptors) {
  Bytes message = blank(simtype::kDeviceBindAck, device.address,
                        simcodec::kMessageHeaderSize + kDeviceBindAckLength);
  putI32(message, 33, result);
  message[37] = static_cast<std::uint8_t>(device.speed);
  // The smaller of the two sizes keeps a long descriptor set from running into the name; a short
  // or empty one leaves the rest of the area zero.
  std::copy_n(descriptors.begin(), std::min(descriptors.size(), kDescriptorAreaSize),
              message.begin() + kDescriptorsOffset);
  // One byte stays zero at the end, so that the name is always terminated.
  putText(message, kDeviceNameOffset, message.size() - kDeviceNameOffset - 1, device.product);
  return message;
}

Bytes deviceUnbindAck(std::uint32_t address, std::int32_t result) {
  Bytes message = blank(simtype::kDeviceUnbindAck, address, 37);
  putI32(message, 33, result);
  return message;
}

// The group stands at 39, with 37 and 38 left zero, whereas the unbind acknowledgement has it
// directly after the result at 37.
Bytes groupBindAck(std::uint8_t group, std::int32_t result) {
  Bytes message = blank(simtype::kGroupBindAck, group, 40);
  putI32(message, 33, result);
  message[39] = group;
  return message;
}

Bytes groupUnbindAck(std::uint8_t group, std::int32_t result) {
  Bytes message = blank(simtype::kGroupUnbindAck, group, 38);
  putI32(message, 33, result);
  message[37] = group;
  return message;
}

Bytes powerPortAck(std::uint32_t address, std::int32_t result) {
  Bytes message = blank(simtype::kPowerPortAck, address, 37);
  putI32(message, 33, result);
  return message;
}

}  // namespace simhub
