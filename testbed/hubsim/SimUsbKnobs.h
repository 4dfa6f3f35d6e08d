#pragma once
// How a simulated USB device (SimUsbDevice) misbehaves, for checking that a client copes.
// All off by default: the device then answers every transfer request at once and correctly.
#include <chrono>
#include <cstdint>
#include <optional>

struct SimUsbKnobs {
  // Every acknowledgement leaves this long after the event that completed its request.
  std::chrono::milliseconds answerDelay{0};
  // Every acknowledgement leaves twice.
  bool duplicateAnswers = false;
  // An unlinked request is answered all the same, with what it would have got at that moment.
  bool answerUnlinked = false;
  // Every acknowledgement carries the request's tag plus 1000.
  bool wrongTag = false;
  // Every acknowledgement carries this device address instead of the request's.
  std::optional<std::uint32_t> answerAddress;
  // Every acknowledgement whose payload is longer is cut to this many payload bytes, with
  // its length field to match, while its count and length fields still say the full amount.
  std::optional<std::uint32_t> truncatedPayload;
  // Bulk and interrupt requests on this endpoint address stall (status -32) until a
  // MSG_CLEAR_HALT_REQUEST for it; set again with every bind and every change of the knobs.
  std::optional<std::uint8_t> stalledEndpoint;
  // Above zero: every k-th isochronous IN packet (packets k-1, 2k-1, ...) carries only half
  // its requested length.
  std::uint32_t isoShortEvery = 0;
  // Above zero: the interrupt IN endpoint of the current configuration gets an 8-byte report
  // (a little-endian counter from 1) this often while the device is bound.
  std::chrono::milliseconds interruptPeriod{0};
};
