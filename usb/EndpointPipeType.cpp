/*
 * Finds an endpoint's transfer type by hopping from one configuration header to the next until the
 * wanted value matches, then walking that configuration's descriptors by their length bytes.
 */
#include "EndpointPipeType.h"

#include <algorithm>

namespace {

constexpr std::size_t kDeviceDescriptorSize = 18;
constexpr std::size_t kConfigurationDescriptorSize = 9;
constexpr std::uint8_t kEndpointDescriptorType = 5;
// bLength, bDescriptorType, bEndpointAddress, bmAttributes: what is read of an endpoint.
constexpr std::size_t kEndpointBytesRead = 4;

std::uint8_t pipeTypeOfAttributes(std::uint8_t attributes) {
  // Only the low two bits give the type: 0x05 & 3 is 1, isochronous.
  switch (attributes & 3) {
    case 1:
      return PIPE_ISOCHRONOUS;
    case 2:
      return PIPE_BULK;
    default:
      return PIPE_INTERRUPT;
  }
}

}  // namespace

std::uint8_t endpointPipeType(std::int32_t configuration, const std::uint8_t* descriptors,
                              std::size_t size, std::uint8_t endpointAddress) {
  std::size_t offset = kDeviceDescriptorSize;
  std::size_t totalLength = 0;
  for (;;) {
    // The size is tested first because the subtraction is unsigned and would wrap for a short
    // buffer.
    if (size < kConfigurationDescriptorSize || offset > size - kConfigurationDescriptorSize)
      return PIPE_UNKNOWN;
    const std::uint8_t* header = descriptors + offset;
    // Little-endian: bytes 0x20, 0x01 give 0x120, 288.
    totalLength = std::size_t{header[2]} | (std::size_t{header[3]} << 8);
    if (header[5] == configuration) break;
    // A zero length would read this same header for ever.
    if (totalLength == 0) return PIPE_UNKNOWN;
    offset += totalLength;
  }

  const std::size_t end = std::min(size, offset + totalLength);
  std::size_t position = offset + kConfigurationDescriptorSize;
  while (position < end) {
    const std::size_t length = descriptors[position];
    if (length == 0 || length > end - position) return PIPE_UNKNOWN;
    const std::uint8_t* descriptor = descriptors + position;
    if (length >= kEndpointBytesRead && descriptor[1] == kEndpointDescriptorType &&
        descriptor[2] == endpointAddress) {
      return pipeTypeOfAttributes(descriptor[3]);
    }
    position += length;
  }
  return PIPE_UNKNOWN;
}
