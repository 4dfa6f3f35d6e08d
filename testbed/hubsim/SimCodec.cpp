/*
 * Converts between messages, frames and raw bytes without keeping any state. On the way out,
 * buildMessage puts a header before a payload and encodeFrame wraps the result, compressed or raw.
 * On the way in, the eight size bytes are judged by frameHeaderError and measured by
 * frameBodySize, then decodeFrame turns them and the body into a message. The put and get helpers
 * underneath do no bounds checks, so a buffer must have its full size before they touch it.
 */
#include "testbed/hubsim/SimCodec.h"

#include <lz4.h>

#include <algorithm>

namespace simcodec {

void putU16(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint16_t value) {
  bytes[offset] = static_cast<std::uint8_t>(value);
  bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

void putU32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value) {
  // Lowest byte first: 0x01020304 is stored as 04 03 02 01, whatever the byte order of the
  // machine.
  for (std::size_t i = 0; i < 4; ++i)
    bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void putI32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::int32_t value) {
  putU32(bytes, offset, static_cast<std::uint32_t>(value));
}

std::uint16_t getU16(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  // The addition binds tighter than the shift, and the shift tighter than the OR: bytes 0x34, 0x12
  // give 0x34 | 0x1200 = 0x1234.
  return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

std::uint32_t getU32(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  std::uint32_t value = 0;
  // Each byte is widened to 32 unsigned bits before the shift; as a plain int, a top byte of 0x80
  // or more would be shifted into the sign bit.
  for (std::size_t i = 0; i < 4; ++i)
    value |= static_cast<std::uint32_t>(bytes[offset + i]) << (8 * i);
  return value;
}

void putText(std::vector<std::uint8_t>& bytes, std::size_t offset, std::size_t width,
             const std::string& text) {
  std::copy_n(text.begin(), std::min(width, text.size()),
              bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

std::string getText(const std::vector<std::uint8_t>& bytes, std::size_t offset, std::size_t width) {
  const auto start = bytes.begin() + static_cast<std::ptrdiff_t>(offset);
  const auto end = std::find(start, start + static_cast<std::ptrdiff_t>(width), 0);
  return std::string(start, end);
}

std::vector<std::uint8_t> buildMessage(std::uint8_t type, std::uint32_t address,
                                       const std::vector<std::uint8_t>& payload,
                                       std::uint32_t requestTag) {
  std::vector<std::uint8_t> message(kMessageHeaderSize + payload.size(), 0);
  message[kTypeOffset] = type;
  putU32(message, kRequestTagOffset, requestTag);
  putU32(message, kAddressOffset, address);
  // The length field counts the payload alone: 8 payload bytes make a message of 41 bytes that
  // declares 8.
  putU32(message, kLengthOffset, static_cast<std::uint32_t>(payload.size()));
  std::copy(payload.begin(), payload.end(), message.begin() + kMessageHeaderSize);
  return message;
}

std::vector<std::uint8_t> encodeFrame(const std::vector<std::uint8_t>& message,
                                      std::uint32_t compressionLimit) {
  const auto total = static_cast<std::uint32_t>(message.size());
  std::vector<std::uint8_t> frame(kFrameHeaderSize + message.size(), 0);
  putU32(frame, 4, total);
  // A message of exactly compressionLimit bytes still goes raw.
  if (total > compressionLimit) {
    // The capacity is the message's own size: a block that would not save anything fails
    // with 0 and the message goes raw instead.
    const int packed =
        LZ4_compress_default(reinterpret_cast<const char*>(message.data()),
                             reinterpret_cast<char*>(frame.data() + kFrameHeaderSize),
                             static_cast<int>(total), static_cast<int>(total));
    if (packed > 0) {
      putU32(frame, 0, static_cast<std::uint32_t>(packed));
      // The buffer was sized for a raw body, so the unused tail is cut: 100 bytes packed into 60
      // leave a frame of 68.
      frame.resize(kFrameHeaderSize + static_cast<std::size_t>(packed));
      return frame;
    }
  }
  // Also reached after a failed compression, so the copy overwrites whatever the compressor left.
  // The first size field is still zero from the initial fill, which marks the body as raw.
  std::copy(message.begin(), message.end(), frame.begin() + kFrameHeaderSize);
  return frame;
}

std::size_t frameBodySize(const std::vector<std::uint8_t>& frameHeader) {
  const std::uint32_t compressedSize = getU32(frameHeader, 0);
  // Sizes of 60 and 100 mean 60 body bytes to read, sizes of 0 and 100 mean 100.
  return compressedSize != 0 ? compressedSize : getU32(frameHeader, 4);
}

std::string frameHeaderError(const std::vector<std::uint8_t>& frameHeader,
                             std::uint32_t maxMessageSize) {
  const std::uint32_t compressedSize = getU32(frameHeader, 0);
  const std::uint32_t uncompressedSize = getU32(frameHeader, 4);
  // Both sizes are limited: the first decides how much body a reader waits for, the second how
  // much decodeFrame allocates.
  if (compressedSize > maxMessageSize || uncompressedSize > maxMessageSize) {
    return "frame sizes above the maximum of " + std::to_string(maxMessageSize) + " (compressed " +
           std::to_string(compressedSize) + ", uncompressed " + std::to_string(uncompressedSize) +
           ")";
  }
  if (uncompressedSize < kMessageHeaderSize) {
    return "a frame of " + std::to_string(uncompressedSize) + " bytes cannot hold a message header";
  }
  return {};
}

DecodedFrame decodeFrame(const std::vector<std::uint8_t>& frameHeader,
                         const std::vector<std::uint8_t>& body, std::uint32_t maxMessageSize) {
  DecodedFrame result;
  result.compressedSize = getU32(frameHeader, 0);
  result.error = frameHeaderError(frameHeader, maxMessageSize);
  if (!result.error.empty()) return result;
  const std::uint32_t uncompressedSize = getU32(frameHeader, 4);
  // For a raw body this also proves that it holds at least a message header, because
  // frameHeaderError has already checked the announced size.
  if (body.size() != frameBodySize(frameHeader)) {
    result.error = "a body of " + std::to_string(body.size()) +
                   " bytes where the frame announces " + std::to_string(frameBodySize(frameHeader));
    return result;
  }
  if (result.compressedSize == 0) {
    result.message = body;
  } else {
    result.message.resize(uncompressedSize);
    const int produced = LZ4_decompress_safe(
        reinterpret_cast<const char*>(body.data()), reinterpret_cast<char*>(result.message.data()),
        static_cast<int>(body.size()), static_cast<int>(uncompressedSize));
    // The negative case is tested first, as the comparison below casts the result to unsigned.
    if (produced < 0) {
      result.error = "the LZ4 block does not decompress (result " + std::to_string(produced) + ")";
    } else if (static_cast<std::uint32_t>(produced) != uncompressedSize) {
      result.error = "the LZ4 block yields " + std::to_string(produced) + " of the " +
                     std::to_string(uncompressedSize) + " bytes the frame announces";
    }
  }
  if (result.error.empty()) {
    // The sum is made in 64 bits so that a huge length cannot wrap: 0xFFFFFFFF gives 4294967328
    // and is refused, where 32 bits would give 32.
    const std::uint64_t declared =
        std::uint64_t{getU32(result.message, kLengthOffset)} + kMessageHeaderSize;
    if (declared != uncompressedSize) {
      result.error = "a message header declaring " + std::to_string(declared) +
                     " bytes in a frame of " + std::to_string(uncompressedSize);
    }
  }
  // A failed block may leave partial output in the resized buffer, which must not reach the
  // caller.
  if (!result.error.empty()) result.message.clear();
  return result;
}

}  // namespace simcodec
