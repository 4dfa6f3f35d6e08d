#pragma once
// What the hub's answers and reports carry, decoded from their byte layouts. Each decoder
// checks the payload length first and gives nothing for a message too short to hold its
// fields; fields beyond the received length are never read. The message stays with the
// caller.
#include <cstdint>
#include <optional>
#include <wx/string.h>

#include "core/DeviceEvent.h"
#include "core/GroupEvent.h"
#include "core/payloads/ServerConfigChangedEvent.h"

// Bind result codes of both bind acknowledgements.
enum BindResult : std::int32_t {
  BIND_RESULT_OK = 1,
  BIND_RESULT_ERROR = -1,
  BIND_RESULT_WAIT = -6,
  BIND_RESULT_PASSWORD = -7,
  BIND_RESULT_GROUP_NOT_OWNED = -8,
  BIND_RESULT_BLOCKED = -9,
};

struct DeviceBindAck {
  std::uint32_t address = 0;
  std::int32_t result = 0;
  std::uint8_t speed = 0;
};

struct GroupBindAck {
  std::int32_t result = 0;
  std::uint8_t group = 0;
};

struct DeviceUnbindAck {
  std::uint32_t address = 0;
  std::int32_t result = 0;
};

struct GroupUnbindAck {
  std::int32_t result = 0;
  std::uint8_t group = 0;
};

struct PowerPortAck {
  std::uint32_t address = 0;
  std::int32_t result = 0;
};

// The fields of a device report; the connection's own values (id, hub, uuid, local name)
// are the caller's to add. State comes from the flags: bit 1 in use, else bit 0 free.
std::optional<DeviceEvent> decodeDeviceInfo(const std::uint8_t* message);
// Both forms: the flags at 34 with exactly 221 payload bytes, else at 254.
std::optional<GroupEvent> decodeGroupInfo(const std::uint8_t* message);
std::optional<DeviceBindAck> decodeDeviceBindAck(const std::uint8_t* message);
std::optional<GroupBindAck> decodeGroupBindAck(const std::uint8_t* message);
std::optional<DeviceUnbindAck> decodeDeviceUnbindAck(const std::uint8_t* message);
std::optional<GroupUnbindAck> decodeGroupUnbindAck(const std::uint8_t* message);
std::optional<PowerPortAck> decodePowerPortAck(const std::uint8_t* message);
// The connection id of the result is left 0.
std::optional<ServerConfigChangedEvent> decodeServerConfigChange(const std::uint8_t* message);
// The text of MSG_SERVER_TEXT (from offset 65) and MSG_SERVER_MESSAGE (from offset 33),
// both ending at the payload's last byte, which always counts as zero.
std::optional<wxString> decodeServerText(const std::uint8_t* message);
std::optional<wxString> decodeServerMessage(const std::uint8_t* message);

// Minimum payload lengths that the decoders accept.
inline constexpr std::uint32_t kDeviceInfoMinLength = 227;
inline constexpr std::uint32_t kGroupInfoMinLength = 221;
inline constexpr std::uint32_t kDeviceBindAckMinLength = 65878;
inline constexpr std::uint32_t kGroupBindAckMinLength = 7;
inline constexpr std::uint32_t kDeviceUnbindAckMinLength = 4;
inline constexpr std::uint32_t kGroupUnbindAckMinLength = 5;
inline constexpr std::uint32_t kPowerPortAckMinLength = 4;
inline constexpr std::uint32_t kServerConfigMinLength = 169;
inline constexpr std::uint32_t kServerTextMinLength = 33;
inline constexpr std::uint32_t kServerMessageMinLength = 1;
