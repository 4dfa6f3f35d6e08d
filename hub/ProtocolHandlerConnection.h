#pragma once
#include <wx/string.h>

#include <array>
#include <cstdint>

#include "HubMessage.h"

class EngineServices;

// What a protocol handler needs of the hub connection that owns it. The connection
// implements it; the handler's dispatch thread and the main thread both call it, so every
// text comes back as a copy taken under the connection's lock.
class ProtocolHandlerConnection {
 public:
  struct HubVersion {
    std::uint8_t serverMajor = 0;
    std::uint8_t serverMinor = 0;
    std::uint8_t serverRevision = 0;
  };

  virtual ~ProtocolHandlerConnection() = default;

  // These two have the signatures of TransportOwner's, so that the connection answers both
  // interfaces with one function each. The id is fixed for the connection's life.
  virtual std::uint16_t connectionId() const = 0;
  // The largest message (header included) the link carries; bounds the isochronous repack.
  virtual std::uint32_t maxMessageSize() const = 0;
  virtual wxString getServerSerial() const = 0;
  virtual wxString getServerName() const = 0;
  virtual wxString getInterfaceName() const = 0;
  // The identifier the hub gave this connection in its login acknowledgement.
  virtual std::array<std::uint8_t, 16> getHubIdentifier() const = 0;
  virtual HubVersion getHubVersion() const = 0;
  // The transport's host text and port.
  virtual wxString getHost() const = 0;
  virtual std::int32_t getPort() const = 0;
  virtual EngineServices* getApplication() const = 0;
  // Appends the message to the transmit queue, which owns it from then on.
  virtual void queueTxMessage(MessageBuffer message) = 0;

  // The hub as a log record names it: its name, host and port.
  wxString describeHub() const {
    return wxString::Format("'%s' at %s:%d", getServerName(), getHost(), getPort());
  }
};
