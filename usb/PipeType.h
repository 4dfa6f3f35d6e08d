#pragma once
#include <cstdint>

// The kernel's numbering of transfer types, as the relay and the hubs' bulk and interrupt
// requests use it.
enum PipeType : std::uint8_t {
  PIPE_ISOCHRONOUS = 0,
  PIPE_INTERRUPT = 1,
  PIPE_CONTROL = 2,
  PIPE_BULK = 3,
  // An endpoint its device's descriptors do not describe; never remembered.
  PIPE_UNKNOWN = 4,
};
