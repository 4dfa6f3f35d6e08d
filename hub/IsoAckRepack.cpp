/*
 * Spreads tightly packed isochronous data out to one full-size slot per packet. A first pass over
 * the 12-byte descriptors validates and sums the lengths; only then is a new block allocated,
 * filled by a second pass and swapped in.
 */
#include "IsoAckRepack.h"

#include <algorithm>
#include <cstring>

bool repackIsoAckV2(MessageBuffer& message, std::uint64_t maxTotalSize) {
  const std::uint8_t* source = message.get();
  const std::uint32_t length = messageLength(source);
  if (length < 12) return false;
  const std::int32_t dataLength = le::getSigned32(source + 33);
  // The sign test comes first, so the cast cannot turn a negative size into a huge one.
  if (dataLength < 0 || static_cast<std::uint32_t>(dataLength) > length - 12) return false;
  const std::uint32_t descriptorBytes = length - 12 - static_cast<std::uint32_t>(dataLength);
  if (descriptorBytes % 12 != 0) return false;
  const std::uint32_t packets = descriptorBytes / 12;
  const std::uint8_t* descriptors = source + 45;

  std::uint64_t bufferBytes = 0;
  std::uint64_t packedBytes = 0;
  for (std::uint32_t i = 0; i < packets; ++i) {
    const std::uint32_t packetLength = le::get32(descriptors + 12 * i);
    const std::uint32_t actualLength = le::get32(descriptors + 12 * i + 4);
    // This keeps each packet's copy inside its own slot.
    if (actualLength > packetLength) return false;
    bufferBytes += packetLength;
    packedBytes += actualLength;
  }
  if (packedBytes != static_cast<std::uint32_t>(dataLength)) return false;
  // Two packets with slots of 100 and actual lengths 60 and 40 give 12 + 24 + 200 = 236; the
  // second packet moves from data offset 60 to 100.
  const std::uint64_t newLength = 12 + std::uint64_t{descriptorBytes} + bufferBytes;
  if (kHubHeaderSize + newLength > std::min<std::uint64_t>(maxTotalSize, kLargestIsoAck)) return false;

  MessageBuffer repacked(new std::uint8_t[kHubHeaderSize + newLength]());
  std::memcpy(repacked.get(), source, kHubHeaderSize + 12 + descriptorBytes);
  repacked[hubheader::kType] = MSG_ISO_ACK;
  le::put32(repacked.get() + hubheader::kLength, static_cast<std::uint32_t>(newLength));
  const std::uint8_t* packed = descriptors + descriptorBytes;
  std::uint8_t* area = repacked.get() + 45 + descriptorBytes;
  for (std::uint32_t i = 0; i < packets; ++i) {
    const std::uint32_t packetLength = le::get32(descriptors + 12 * i);
    const std::uint32_t actualLength = le::get32(descriptors + 12 * i + 4);
    std::memcpy(area, packed, actualLength);
    packed += actualLength;
    area += packetLength;
  }
  // Last, because source, descriptors and packed all point into the old block, which this frees.
  message = std::move(repacked);
  return true;
}
