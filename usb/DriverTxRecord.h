#pragma once
#include <cstdint>

#include "hub/HubMessage.h"

// One entry of the client driver's queue: a hub message and the connection it came from or
// belongs to. A record without a message is the end record, which ends the consumer.
struct DriverTxRecord {
  MessageBuffer message;
  std::uint16_t connectionId = 0;
};
