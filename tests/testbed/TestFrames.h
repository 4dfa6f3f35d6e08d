#pragma once
// Frames and messages written by hand in the simulator's tests, so that the simulator's own
// coding is checked against something else.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testframes {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t le32(const Bytes& bytes, std::size_t offset);
void setLe16(Bytes& bytes, std::size_t offset, std::uint16_t value);
void setLe32(Bytes& bytes, std::size_t offset, std::uint32_t value);
// The text's bytes at the offset, without a terminator.
void setText(Bytes& bytes, std::size_t offset, const std::string& text);
// A zero-filled message of `length` payload bytes, with type, address and length set.
Bytes message(std::uint8_t type, std::uint32_t address, std::uint32_t length);
// The message cut or zero-padded to `length` payload bytes, with its length field to match.
Bytes resized(Bytes message, std::uint32_t length);
Bytes frameHeader(std::uint32_t compressedSize, std::uint32_t uncompressedSize);
Bytes joined(Bytes first, const Bytes& second);
// `size` bytes from `offset`; empty when the bytes end before.
Bytes slice(const Bytes& bytes, std::size_t offset, std::size_t size);
Bytes randomBytes(std::size_t count, unsigned seed);
// A message that LZ4 cannot shrink.
Bytes incompressibleMessage(std::uint8_t type, std::size_t size, unsigned seed);
// The message in a frame; empty when the body is not exactly one block of the announced size.
Bytes unpackFrame(const Bytes& frame);

}  // namespace testframes
