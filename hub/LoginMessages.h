#pragma once
// The messages a connection builds and reads itself: login, keep-alive, debug level.
#include <array>
#include <cstdint>
#include <optional>
#include <wx/string.h>

#include "HubMessage.h"
#include "core/ProductVersion.h"

inline constexpr const char* kManagerVersion = kProductVersion;
inline constexpr std::uint8_t kHubProtocolVersion = 8;

// Texts longer than 63 UTF-8 bytes are cut; the version is fixed.
MessageBuffer buildLogin(const wxString& clientId, const wxString& hostName,
                         std::uint32_t managerRxBufferSize);
MessageBuffer buildLoginDone();
MessageBuffer buildServerPing();
// time: the client's clock in whole seconds since 1970 (UTC).
MessageBuffer buildClientPingAck(std::uint32_t time);
MessageBuffer buildSetDebugLevel(std::uint8_t level, const wxString& name);

// The hub's login acknowledgement. Usable only with more than 801 payload bytes and
// protocol version 8; the last two fields arrive only with more than 809.
struct LoginAck {
  std::uint8_t protocolVersion = 0;
  wxString serverName;
  wxString serverSerial;
  std::array<std::uint8_t, 16> uuid{};
  std::uint8_t serverMajor = 0;
  std::uint8_t serverMinor = 0;
  std::uint8_t serverRevision = 0;
  bool remoteAdmin = false;
  wxString modelName;
  wxString interfaceName;
  bool wayspotAvailable = false;
  bool wayspotEnabled = false;
  std::array<std::uint8_t, 16> wayspotId{};
  std::int32_t serverError = 0;
  wxString buildstring;
  std::optional<std::uint32_t> hubFlags;
  std::optional<std::uint32_t> hubRxBufferSize;
};

inline constexpr std::uint32_t kLoginAckMinLength = 802;
inline constexpr std::uint32_t kLoginAckExtendedLength = 810;

// Nothing when the acknowledgement is too short or speaks another protocol version.
std::optional<LoginAck> decodeLoginAck(const std::uint8_t* message);
