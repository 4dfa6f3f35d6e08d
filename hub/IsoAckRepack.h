#pragma once
#include <cstdint>

#include "HubMessage.h"

// Turns a MSG_ISO_ACK_V2 (packet data packed back to back) into the MSG_ISO_ACK layout the
// client driver reads (each packet at its own buffer position). False, leaving the message
// as it was, when its counts do not fit its length or the result would exceed maxTotalSize:
// a hostile message must never make the repack read or write outside a block.
bool repackIsoAckV2(MessageBuffer& message, std::uint64_t maxTotalSize);
