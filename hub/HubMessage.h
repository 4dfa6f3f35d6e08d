#pragma once
// A hub message: the 33-byte header followed by `length` payload bytes, in one heap block
// of exactly 33 + length bytes. Whoever holds the MessageBuffer owns the block; handing it
// to a queue, a handler or the client driver hands the ownership on.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "LittleEndian.h"

using MessageBuffer = std::unique_ptr<std::uint8_t[]>;

inline constexpr std::uint32_t kHubHeaderSize = 33;
// One isochronous packet's entry in a transfer request or acknowledgement.
inline constexpr std::uint32_t kIsoPacketEntrySize = 12;

// Header offsets.
namespace hubheader {
inline constexpr std::size_t kType = 0;
inline constexpr std::size_t kTimeoutMs = 1;
inline constexpr std::size_t kRequestTag = 17;
inline constexpr std::size_t kRequestTagHigh = 21;
inline constexpr std::size_t kAddress = 25;
inline constexpr std::size_t kLength = 29;
}  // namespace hubheader

enum HubMessageType : std::uint8_t {
  MSG_LOGIN = 1,
  MSG_SERVER_LOGIN_ACK = 2,
  // From a platform driver: its own login acknowledgement (version and flags).
  MSG_HUB_LOGIN_ACK = 5,
  // On the client driver's queue: ends its consumer like the end record.
  MSG_DRIVER_STOP = 6,
  // From a platform driver: nothing to do but free it.
  MSG_DRIVER_DISCARD = 7,
  MSG_DEVICE_UNBIND_ACK = 8,
  MSG_LOGIN_DONE = 11,
  MSG_SERVER_PING = 12,
  MSG_SERVER_PING_ACK = 13,
  MSG_CLIENT_PING = 14,
  MSG_CTRL_REQUEST = 16,
  MSG_CTRL_ACK = 17,
  MSG_CLIENT_PING_ACK = 18,
  MSG_DEVICE_INFO = 19,
  MSG_BULK_INT_REQUEST = 21,
  MSG_BULK_INT_ACK = 22,
  // What hubs up to 1.8.7 take in place of MSG_PLATFORM_REQUEST.
  MSG_PLATFORM_REQUEST_LEGACY = 25,
  MSG_SERVER_MESSAGE = 27,
  MSG_DEVICE_BIND = 28,
  MSG_CLEAR_HALT_REQUEST = 29,
  MSG_CLEAR_HALT_ACK = 30,
  MSG_UNLINK_REQUEST = 33,
  MSG_DEVICE_UNBIND = 38,
  MSG_ISO_REQUEST = 39,
  MSG_ISO_ACK = 40,
  // On the client driver's queue: a connection closed; the address field holds its id.
  MSG_CONNECTION_CLOSED = 41,
  MSG_DEVICE_BIND_ACK = 42,
  MSG_SERVER_CONFIG_CHANGE = 44,
  MSG_SERVER_TEXT = 48,
  MSG_SET_DEBUG_LEVEL = 49,
  MSG_PORT_POWER_CONTROL = 51,
  MSG_POWER_PORT_ACK = 52,
  // Hubs up to 1.8.1 take MSG_CLEAR_HALT_REQUEST instead.
  MSG_CLEAR_HALT_REQUEST_V2 = 53,
  // A request of platform drivers other than Linux's, forwarded as it is.
  MSG_PLATFORM_REQUEST = 54,
  // A platform driver's own message, handed back to that driver.
  MSG_PLATFORM_RETURN = 56,
  MSG_IGNORE_DEVICE = 63,
  MSG_DEVICE_PASSWORD = 68,
  MSG_USE_DEVICE_REQUEST = 69,
  MSG_TOGGLE_WAYSPOT = 77,
  MSG_GROUP_INFO = 78,
  MSG_GROUP_BIND = 79,
  MSG_GROUP_BIND_ACK = 80,
  MSG_GROUP_UNBIND = 81,
  MSG_GROUP_UNBIND_ACK = 82,
  MSG_ISO_ACK_V2 = 83,
  MSG_ISO_REQUEST_V2 = 84,
};

// A zero-filled block for a new message with this type, header address and payload length.
MessageBuffer allocateMessage(std::uint8_t type, std::uint32_t address, std::uint32_t length);

inline std::uint8_t messageType(const std::uint8_t* message) { return message[hubheader::kType]; }
inline std::uint32_t messageAddress(const std::uint8_t* message) {
  return le::get32(message + hubheader::kAddress);
}
inline std::uint32_t messageLength(const std::uint8_t* message) {
  return le::get32(message + hubheader::kLength);
}
inline std::uint32_t messageRequestTag(const std::uint8_t* message) {
  return le::get32(message + hubheader::kRequestTag);
}
// The hub's answers that complete a transfer the local USB side waits for.
inline bool isTransferCompletion(std::uint8_t type) {
  return type == MSG_CTRL_ACK || type == MSG_BULK_INT_ACK || type == MSG_CLEAR_HALT_ACK ||
         type == MSG_ISO_ACK;
}
// 33 + length, as a 64-bit count so that a hostile length cannot wrap.
inline std::uint64_t messageTotalSize(const std::uint8_t* message) {
  return std::uint64_t{kHubHeaderSize} + messageLength(message);
}
