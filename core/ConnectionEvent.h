#pragma once
#include <array>
#include <cstdint>
#include <ctime>
#include <wx/object.h>
#include <wx/string.h>

// Connection states as the hub connection reports them.
enum ConnectionStateValue : std::int32_t {
  CONN_STATE_ACTIVE = 1,
  CONN_STATE_WAITING = 2,
  CONN_STATE_CONNECTING = 3,
  CONN_STATE_AUTHENTICATING = 4,
  CONN_STATE_CLOSED = 5,
  CONN_STATE_FAILED = 6,
};

// Snapshot of one hub connection (event 14). A plain value: every holder has its own copy.
class ConnectionEvent : public wxObject {
 public:
  wxString serverName;
  wxString interfaceName;
  wxString modelName;
  wxString host;
  wxString serverSerial;
  std::uint8_t serverMajor = 0;
  std::uint8_t serverMinor = 0;
  std::uint8_t serverRevision = 0;
  bool remoteAdmin = false;
  std::int32_t port = 0;
  bool error = false;
  bool secure = false;
  std::uint16_t connectionId = 0;
  std::int32_t state = 0;
  std::time_t connectedTime = 0;
  std::array<std::uint8_t, 16> uuid{};
  std::array<std::uint8_t, 16> transportId{};
  bool wayspotAvailable = false;
  bool wayspotEnabled = false;
  std::array<std::uint8_t, 16> wayspotId{};
  std::int32_t serverError = 0;
  std::int32_t clientError = 0;
  wxString buildstring;
  wxString peer;
  wxString localName;
};
