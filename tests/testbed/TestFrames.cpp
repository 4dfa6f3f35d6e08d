/*
 * Builds messages and frames byte by byte and takes frames apart again. A message is a 33-byte
 * header, with the type at 0, the address at 25 and the payload length at 29, followed by the
 * payload. A frame puts two sizes, compressed and uncompressed, before its body. All these numbers
 * are little-endian. The setters and le32 index directly, so the buffer must already reach past
 * the offset they are given.
 */
#include "TestFrames.h"

#include <lz4.h>

#include <random>

namespace testframes {

// Each byte is widened before its shift, so a top byte of 0x80 or more never shifts into the sign
// of an int.
std::uint32_t le32(const Bytes& bytes, std::size_t offset) {
  return static_cast<std::uint32_t>(bytes[offset]) |
         static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[offset + 2]) << 16 |
         static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

void setLe16(Bytes& bytes, std::size_t offset, std::uint16_t value) {
  bytes[offset] = static_cast<std::uint8_t>(value);
  bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

void setLe32(Bytes& bytes, std::size_t offset, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i)
    bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void setText(Bytes& bytes, std::size_t offset, const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i)
    bytes[offset + i] = static_cast<std::uint8_t>(text[i]);
}

Bytes message(std::uint8_t type, std::uint32_t address, std::uint32_t length) {
  Bytes bytes(33 + std::size_t{length}, 0);
  bytes[0] = type;
  setLe32(bytes, 25, address);
  setLe32(bytes, 29, length);
  return bytes;
}

// The message is taken by value, so the caller's own copy keeps its size and length field.
Bytes resized(Bytes message, std::uint32_t length) {
  message.resize(33 + std::size_t{length}, 0);
  setLe32(message, 29, length);
  return message;
}

Bytes frameHeader(std::uint32_t compressedSize, std::uint32_t uncompressedSize) {
  Bytes header;
  for (const std::uint32_t value : {compressedSize, uncompressedSize}) {
    for (int shift = 0; shift < 32; shift += 8)
      header.push_back(static_cast<std::uint8_t>(value >> shift));
  }
  return header;
}

Bytes joined(Bytes first, const Bytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

Bytes slice(const Bytes& bytes, std::size_t offset, std::size_t size) {
  // Of 10 bytes, offset 8 with size 2 gives the last two, and size 3 gives nothing rather than a
  // shorter piece.
  if (bytes.size() < offset + size) return {};
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
               bytes.begin() + static_cast<std::ptrdiff_t>(offset + size));
}

Bytes randomBytes(std::size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  Bytes bytes(count);
  // Keeps the low 8 bits of each draw; the same seed gives the same bytes on every run.
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(generator());
  return bytes;
}

// The header too is random but for the type and the length, since the zero fields of an
// ordinary header alone would let a block come out smaller.
Bytes incompressibleMessage(std::uint8_t type, std::size_t size, unsigned seed) {
  Bytes message = randomBytes(size, seed);
  message[0] = type;
  // The size counts the header, so it must be at least 33: a size of 100 announces 67 payload
  // bytes.
  const auto length = static_cast<std::uint32_t>(size - 33);
  for (std::size_t i = 0; i < 4; ++i)
    message[29 + i] = static_cast<std::uint8_t>(length >> (8 * i));
  return message;
}

Bytes unpackFrame(const Bytes& frame) {
  const std::uint32_t compressedSize = le32(frame, 0);
  const std::uint32_t uncompressedSize = le32(frame, 4);
  // A compressed size of 0 marks a body stored as it is; everything after the 8-byte frame header
  // is then the message.
  if (compressedSize == 0) return Bytes(frame.begin() + 8, frame.end());
  Bytes message(uncompressedSize);
  const int produced = LZ4_decompress_safe(
      reinterpret_cast<const char*>(frame.data() + 8), reinterpret_cast<char*>(message.data()),
      static_cast<int>(compressedSize), static_cast<int>(uncompressedSize));
  // LZ4 returns the number of bytes it wrote, or a negative number for a malformed block, so
  // neither a broken nor a short block passes.
  return produced == static_cast<int>(uncompressedSize) ? message : Bytes{};
}

}  // namespace testframes
