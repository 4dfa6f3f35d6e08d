#pragma once
#include <cstdint>

#include "HubMessage.h"

// The largest repacked acknowledgement, whatever a connection would carry.
inline constexpr std::uint64_t kLargestIsoAck = 0x2001000;

// Turns a MSG_ISO_ACK_V2 (packet data packed back to back) into the MSG_ISO_ACK layout the
// client driver reads (each packet at its own buffer position). False, leaving the message
// as it was, when its counts do not fit its length (the actual lengths must add up to the
// data size) or the result would exceed maxTotalSize or kLargestIsoAck:
// a hostile message must never make the repack read or write outside a block.
bool repackIsoAckV2(MessageBuffer& message, std::uint64_t maxTotalSize);
