/*
 * Reads USB descriptors from raw bytes without going past the bytes received, whatever their
 * length fields claim. languages and text walk the 16-bit units behind the two-byte header up to
 * the smaller of the stated and the real length, and bulkEndpoints steps through a configuration
 * from one descriptor to the next.
 */
#include "testbed/vhcisim/VhciDescriptors.h"

#include <algorithm>

namespace vhcidesc {

namespace {

constexpr std::uint8_t kEndpointType = 5;
constexpr std::uint8_t kBulkAttributes = 2;

void appendUtf8(std::string& out, std::uint16_t unit) {
  if (unit < 0x80) {
    out += static_cast<char>(unit);
  } else if (unit < 0x800) {
    out += static_cast<char>(0xC0 | (unit >> 6));
    out += static_cast<char>(0x80 | (unit & 0x3F));
  } else if (unit >= 0xD800 && unit < 0xE000) {
    out += '?';
  } else {
    out += static_cast<char>(0xE0 | (unit >> 12));
    out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (unit & 0x3F));
  }
}

}  // namespace

std::uint8_t byteAt(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  return offset < bytes.size() ? bytes[offset] : 0;
}

std::uint16_t wordAt(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  // USB words are little-endian: 09 04 reads as 0x0409.
  return static_cast<std::uint16_t>(byteAt(bytes, offset) | (byteAt(bytes, offset + 1) << 8));
}

std::vector<std::uint16_t> languages(const std::vector<std::uint8_t>& descriptor) {
  std::vector<std::uint16_t> found;
  const std::size_t end = std::min<std::size_t>(byteAt(descriptor, 0), descriptor.size());
  // An odd last byte is ignored: with a length of 5 only the unit at offset 2 is read.
  for (std::size_t offset = 2; offset + 1 < end; offset += 2) found.push_back(wordAt(descriptor, offset));
  return found;
}

std::string text(const std::vector<std::uint8_t>& descriptor) {
  std::string out;
  const std::size_t end = std::min<std::size_t>(byteAt(descriptor, 0), descriptor.size());
  for (std::size_t offset = 2; offset + 1 < end; offset += 2) appendUtf8(out, wordAt(descriptor, offset));
  return out;
}

BulkEndpoints bulkEndpoints(const std::vector<std::uint8_t>& configuration) {
  BulkEndpoints found;
  for (std::size_t offset = 0; offset + 1 < configuration.size();) {
    const std::uint8_t length = configuration[offset];
    // A length below 2 cannot even cover its own header, and 0 would keep offset in place forever.
    if (length < 2) break;
    if (configuration[offset + 1] == kEndpointType && length >= 4 &&
        offset + 3 < configuration.size() && (configuration[offset + 3] & 3) == kBulkAttributes) {
      const std::uint8_t address = configuration[offset + 2];
      std::uint8_t& slot = (address & kDirectionInBit) != 0 ? found.in : found.out;
      // The first endpoint of each direction wins: 0x81, 0x02, 0x83 give in 0x81 and out 0x02.
      if (slot == 0) slot = address;
    }
    offset += length;
  }
  return found;
}

}  // namespace vhcidesc
