#pragma once
// The few USB descriptor fields that the workloads need. Every reader takes the bytes as the
// device sent them and copes with short or malformed descriptors.
#include <cstdint>
#include <string>
#include <vector>

namespace vhcidesc {

constexpr std::uint8_t kGetDescriptor = 6;
constexpr std::uint8_t kSetAddress = 5;
constexpr std::uint8_t kSetConfiguration = 9;
constexpr std::uint8_t kDeviceType = 1;
constexpr std::uint8_t kConfigurationType = 2;
constexpr std::uint8_t kStringType = 3;
constexpr std::uint16_t kDeviceDescriptorLength = 18;
// Of an endpoint address and of a request type.
constexpr std::uint8_t kDirectionInBit = 0x80;

// The byte at that offset, 0 past the end.
std::uint8_t byteAt(const std::vector<std::uint8_t>& bytes, std::size_t offset);
// Little-endian u16 at that offset, 0 past the end.
std::uint16_t wordAt(const std::vector<std::uint8_t>& bytes, std::size_t offset);

// Language ids of string descriptor 0.
std::vector<std::uint16_t> languages(const std::vector<std::uint8_t>& descriptor);
// A string descriptor's UTF-16LE text as UTF-8 (characters beyond the basic plane as '?').
std::string text(const std::vector<std::uint8_t>& descriptor);

struct BulkEndpoints {
  std::uint8_t in = 0;   // address with bit 7 set; 0 when none
  std::uint8_t out = 0;  // 0 when none
};
// The first bulk IN and OUT endpoints of a whole configuration descriptor.
BulkEndpoints bulkEndpoints(const std::vector<std::uint8_t>& configuration);

}  // namespace vhcidesc
