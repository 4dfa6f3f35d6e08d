#pragma once
#include <cstdint>
#include <wx/string.h>

// What a transport needs of the connection that owns it: its id and size limit for
// framing and log texts, its stop request for blocked reads, and its error flag. The
// connection implements it; any thread may call it.
class TransportOwner {
 public:
  virtual ~TransportOwner() = default;
  virtual std::uint16_t connectionId() const = 0;
  // The largest message (header included) either way; 0x900000 until the hub says more.
  virtual std::uint32_t maxMessageSize() const = 0;
  virtual bool rxStopRequested() const = 0;
  // A message was too large to send.
  virtual void setError() = 0;
  // Why the connection closed, for the disconnect log; empty when there is no reason.
  virtual wxString getCloseReasonText() const = 0;
};
