#pragma once
#include <atomic>

#include "hub/TransportOwner.h"

// The connection side of a transport, reduced to its values, for framing tests.
class StubTransportOwner : public TransportOwner {
 public:
  std::uint16_t connectionId() const override { return 7; }
  std::uint32_t maxMessageSize() const override { return maximum; }
  bool rxStopRequested() const override { return stop; }
  void setError() override { error = true; }
  wxString getCloseReasonText() const override { return wxString(); }

  std::uint32_t maximum = 0x900000;
  std::atomic<bool> stop{false};
  std::atomic<bool> error{false};
};
