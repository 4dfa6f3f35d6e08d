#pragma once
// The hub protocol's message and frame coding as the simulator sees it. It is kept apart from
// the product's own coding on purpose: both are written from the wire layout alone, so a
// misreading of the layout shows up as a disagreement between the two.
//
// A message is a 33-byte header (little-endian: type u8 at 0, timeoutMs u32 at 1, 12 reserved
// bytes at 5, requestTag u32 at 17, requestTagHigh u32 at 21, address u32 at 25, length u32
// at 29) and `length` payload bytes. A frame is compressedSize u32, uncompressedSize u32
// (the message size) and the message, raw when compressedSize is 0, else as one LZ4 block.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace simcodec {

constexpr std::size_t kMessageHeaderSize = 33;
constexpr std::size_t kFrameHeaderSize = 8;
constexpr std::size_t kTypeOffset = 0;
constexpr std::size_t kTimeoutOffset = 1;
constexpr std::size_t kRequestTagOffset = 17;
constexpr std::size_t kRequestTagHighOffset = 21;
constexpr std::size_t kAddressOffset = 25;
constexpr std::size_t kLengthOffset = 29;

// Little-endian, unaligned; the caller guarantees that the bytes exist.
void putU16(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint16_t value);
void putU32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value);
// Two's complement, as the hub writes its signed results.
void putI32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::int32_t value);
std::uint16_t getU16(const std::vector<std::uint8_t>& bytes, std::size_t offset);
std::uint32_t getU32(const std::vector<std::uint8_t>& bytes, std::size_t offset);

// A text field of fixed width: the text is cut to the width and not terminated when it fills
// the field, which lets a test send a field without a zero byte; the caller zero-fills.
void putText(std::vector<std::uint8_t>& bytes, std::size_t offset, std::size_t width,
             const std::string& text);
// A text field read up to its first zero byte and never past its width.
std::string getText(const std::vector<std::uint8_t>& bytes, std::size_t offset, std::size_t width);

// A message with every header field not named here zero, and `length` = payload size.
std::vector<std::uint8_t> buildMessage(std::uint8_t type, std::uint32_t address,
                                       const std::vector<std::uint8_t>& payload,
                                       std::uint32_t requestTag = 0);

// The frame for a message. Messages larger than compressionLimit go out as an LZ4 block when
// that block fits in the message's own size; all others go out raw, so a frame is never
// longer than the message plus its eight size bytes.
std::vector<std::uint8_t> encodeFrame(const std::vector<std::uint8_t>& message,
                                      std::uint32_t compressionLimit);

struct DecodedFrame {
  std::vector<std::uint8_t> message;  // empty when the frame was rejected
  std::uint32_t compressedSize = 0;   // as the frame said: 0 for a raw body
  std::string error;                  // why the frame was rejected; empty when it was not
};

// Number of body bytes that follow the eight size bytes.
std::size_t frameBodySize(const std::vector<std::uint8_t>& frameHeader);

// Why the eight size bytes alone already condemn the frame; empty when they do not. Lets a
// reader refuse an absurd size before it waits for (or allocates) the body.
std::string frameHeaderError(const std::vector<std::uint8_t>& frameHeader,
                             std::uint32_t maxMessageSize);

// The message carried by one frame, or the reason it cannot be accepted: sizes below a
// message header or above maxMessageSize, a body of another size than announced, an LZ4
// block that fails or yields fewer bytes than announced, a header `length` that disagrees
// with the frame's message size.
DecodedFrame decodeFrame(const std::vector<std::uint8_t>& frameHeader,
                         const std::vector<std::uint8_t>& body, std::uint32_t maxMessageSize);

}  // namespace simcodec
