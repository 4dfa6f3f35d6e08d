#pragma once
// The transfer type (PipeType) of an endpoint of a device's active configuration, read from the
// descriptors kept for the device (the device descriptor first, then its configuration
// descriptors as the device returned them), as the kernel numbers pipe types.
#include <cstddef>
#include <cstdint>

#include "PipeType.h"

// Never reads outside descriptors[0, size). A configuration's walk stays inside its own
// wTotalLength, and a zero length or a descriptor running past the end ends a walk.
std::uint8_t endpointPipeType(std::int32_t configuration, const std::uint8_t* descriptors,
                              std::size_t size, std::uint8_t endpointAddress);
