#pragma once
// Frames and messages written by hand in the simulator's tests, so that the simulator's own
// coding is checked against something else.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace testframes {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t le32(const Bytes& bytes, std::size_t offset);
Bytes frameHeader(std::uint32_t compressedSize, std::uint32_t uncompressedSize);
Bytes joined(Bytes first, const Bytes& second);
Bytes randomBytes(std::size_t count, unsigned seed);
// A message that LZ4 cannot shrink.
Bytes incompressibleMessage(std::uint8_t type, std::size_t size, unsigned seed);
// The message in a frame; empty when the body is not exactly one block of the announced size.
Bytes unpackFrame(const Bytes& frame);

}  // namespace testframes
