#pragma once
// Cuts hub messages out of a byte stream that arrives in pieces of any size: the framing of
// Transport (two little-endian sizes, compressed and uncompressed, then the body raw or as one
// LZ4 block). Small frames are gathered in a staging buffer, many per read; the body of a frame
// larger than that buffer is read straight into its own block. Not thread-safe: one reader.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "HubMessage.h"

class FrameReader {
 public:
  static constexpr std::size_t kStagingBytes = 64 * 1024;

  FrameReader();

  // Where the stream's next bytes go, and how many fit there.
  std::uint8_t* space();
  std::size_t spaceSize() const;
  // `count` bytes were written at space(). Appends every frame they complete to `messages`, in
  // stream order. False: a bad frame (logged); the stream position is lost.
  bool received(std::size_t count, std::uint32_t largestMessage, std::vector<MessageBuffer>& messages);

  // The frame header checks and the body's unpacking, shared with the blocking reader.
  // False (logged) when a size is out of bounds.
  static bool headerValid(std::uint32_t compressedSize, std::uint32_t uncompressedSize,
                          std::uint32_t largestMessage);
  // Decompresses a compressed body into `message` (a no-op for a raw one, already in place) and
  // checks the message's own length. False (logged): a bad body.
  static bool unpack(const std::uint8_t* body, std::uint32_t compressedSize, std::uint32_t uncompressedSize,
                     std::uint8_t* message);

 private:
  // Takes every whole frame out of the staging buffer; a frame too large for it moves to its
  // own block with the part of it already read.
  bool takeStagedFrames(std::uint32_t largestMessage, std::vector<MessageBuffer>& messages);
  bool finishLargeFrame(std::vector<MessageBuffer>& messages);

  std::unique_ptr<std::uint8_t[]> staging;
  std::size_t staged = 0;
  // The frame being read past the staging buffer: its message and, when compressed, its body.
  MessageBuffer largeMessage;
  std::unique_ptr<std::uint8_t[]> largeCompressed;
  std::uint32_t largeCompressedSize = 0;
  std::uint32_t largeUncompressedSize = 0;
  std::size_t largeBodyRead = 0;
};
