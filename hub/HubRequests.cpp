/*
 * Encodes each request as a block from allocateMessage: a target device or group goes in the
 * header's address field, and arguments follow from offset 33, little-endian where wider than a
 * byte. The payload length given to the allocation must cover every byte written afterwards, as
 * the writes themselves check nothing.
 */
#include "HubRequests.h"

#include <openssl/evp.h>

MessageBuffer buildDeviceBind(std::uint32_t address) { return allocateMessage(MSG_DEVICE_BIND, address, 0); }

MessageBuffer buildDeviceUnbind(std::uint32_t address) {
  return allocateMessage(MSG_DEVICE_UNBIND, address, 0);
}

MessageBuffer buildGroupBind(std::uint32_t group) { return allocateMessage(MSG_GROUP_BIND, group & 0xFF, 0); }

MessageBuffer buildGroupUnbind(std::uint32_t group) {
  return allocateMessage(MSG_GROUP_UNBIND, group & 0xFF, 0);
}

MessageBuffer buildPortPowerControl(std::uint32_t address, std::int32_t action, std::uint32_t value) {
  MessageBuffer message = allocateMessage(MSG_PORT_POWER_CONTROL, address, 8);
  // The cast keeps the bit pattern, so action -1 travels as 0xFFFFFFFF.
  le::put32(message.get() + 33, static_cast<std::uint32_t>(action));
  le::put32(message.get() + 37, value);
  return message;
}

MessageBuffer buildIgnoreDevice(std::uint16_t idVendor, std::uint16_t idProduct) {
  MessageBuffer message = allocateMessage(MSG_IGNORE_DEVICE, 0, 4);
  le::put16(message.get() + 33, idVendor);
  le::put16(message.get() + 35, idProduct);
  return message;
}

MessageBuffer buildDevicePassword(std::uint32_t address, const wxString& password) {
  const wxScopedCharBuffer utf8 = password.utf8_str();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  EVP_Digest(utf8.data(), utf8.length(), digest, &digestLength, EVP_md5(), nullptr);
  MessageBuffer message = allocateMessage(MSG_DEVICE_PASSWORD, address, 32);
  // Sixteen digest bytes, two hex characters each, exactly filling the 32-byte payload.
  static const char kHex[] = "0123456789abcdef";
  // High nibble first: a digest byte 0x3A at i = 1 puts '3' at offset 35 and 'a' at 36. The last
  // pair lands at 63 and 64, the end of the block.
  for (unsigned int i = 0; i < digestLength && i < 16; ++i) {
    message[33 + 2 * i] = static_cast<std::uint8_t>(kHex[digest[i] >> 4]);
    message[34 + 2 * i] = static_cast<std::uint8_t>(kHex[digest[i] & 0x0F]);
  }
  return message;
}

MessageBuffer buildToggleWayspot(bool on) {
  MessageBuffer message = allocateMessage(MSG_TOGGLE_WAYSPOT, 0, 1);
  message[33] = on ? 1 : 0;
  return message;
}
