/*
 * Turns a byte stream into whole hub messages without the caller knowing where frames begin. The
 * caller writes at most spaceSize() bytes at space() and then reports them through received(),
 * which either cuts frames from the staging buffer or continues one large frame. A non-null
 * largeMessage is the switch between these two modes and decides where space() points. Both paths
 * pass through unpack() before a message is handed out. After a false return the reader cannot
 * find the next frame boundary, so the stream must be given up.
 */
#include "FrameReader.h"

#include <cstring>
#include <lz4.h>
#include <new>
#include <wx/log.h>

#include "LittleEndian.h"
#include "Transport.h"

FrameReader::FrameReader() : staging(new std::uint8_t[kStagingBytes]) {}

std::uint8_t* FrameReader::space() {
  if (!largeMessage) return staging.get() + staged;
  std::uint8_t* body = largeCompressed ? largeCompressed.get() : largeMessage.get();
  return body + largeBodyRead;
}

std::size_t FrameReader::spaceSize() const {
  if (!largeMessage) return kStagingBytes - staged;
  return (largeCompressed ? largeCompressedSize : largeUncompressedSize) - largeBodyRead;
}

// The count may not exceed the last spaceSize(). In large mode that bound ends at the frame's last
// byte, so nothing of the next frame lands in the large block.
bool FrameReader::received(std::size_t count, std::uint32_t largestMessage, std::vector<MessageBuffer>& messages) {
  if (largeMessage) {
    largeBodyRead += count;
    return spaceSize() != 0 || finishLargeFrame(messages);
  }
  staged += count;
  return takeStagedFrames(largestMessage, messages);
}

bool FrameReader::takeStagedFrames(std::uint32_t largestMessage, std::vector<MessageBuffer>& messages) {
  std::size_t start = 0;
  while (staged - start >= kFrameHeaderSize) {
    const std::uint8_t* header = staging.get() + start;
    const std::uint32_t compressedSize = le::get32(header);
    const std::uint32_t uncompressedSize = le::get32(header + 4);
    if (!headerValid(compressedSize, uncompressedSize, largestMessage)) return false;
    // A compressed size of 0 marks a raw body: sizes 0 and 500 mean 500 bytes follow, sizes 300
    // and 500 mean 300.
    const std::uint32_t bodySize = compressedSize ? compressedSize : uncompressedSize;
    const std::size_t present = staged - start - kFrameHeaderSize;
    const bool whole = present >= bodySize;
    // A frame that fits the staging buffer waits there for the rest of its body.
    if (!whole && kFrameHeaderSize + bodySize <= kStagingBytes) break;
    MessageBuffer message(new (std::nothrow) std::uint8_t[uncompressedSize]);
    if (!message) {
      wxLogMessage("Out of memory for %d, closing connection!", static_cast<int>(uncompressedSize));
      return false;
    }
    const std::uint8_t* body = header + kFrameHeaderSize;
    if (whole) {
      // unpack() leaves a raw body alone and only checks its length, so the copy has to come
      // first.
      if (!compressedSize) std::memcpy(message.get(), body, bodySize);
      if (!unpack(body, compressedSize, uncompressedSize, message.get())) return false;
      messages.push_back(std::move(message));
      start += kFrameHeaderSize + bodySize;
      continue;
    }
    if (compressedSize) {
      largeCompressed.reset(new (std::nothrow) std::uint8_t[compressedSize]);
      if (!largeCompressed) {
        wxLogMessage("Out of memory for %d, closing connection!", static_cast<int>(compressedSize));
        return false;
      }
    }
    // From here space() points into the large block, at offset 0 because largeBodyRead is still 0.
    // With a raw body of 70000 bytes and a full staging buffer, 65528 bytes are copied and 4472
    // remain to be read.
    largeMessage = std::move(message);
    largeCompressedSize = compressedSize;
    largeUncompressedSize = uncompressedSize;
    std::memcpy(space(), body, present);
    largeBodyRead = present;
    start = staged;
  }
  staged -= start;
  // The unfinished frame moves to the front; the ranges may overlap, hence memmove. As it is
  // shorter than the buffer, spaceSize() stays above zero.
  if (staged != 0 && start != 0) std::memmove(staging.get(), staging.get() + start, staged);
  return true;
}

bool FrameReader::finishLargeFrame(std::vector<MessageBuffer>& messages) {
  const bool unpacked =
      unpack(largeCompressed.get(), largeCompressedSize, largeUncompressedSize, largeMessage.get());
  if (unpacked) messages.push_back(std::move(largeMessage));
  // Also needed after a failure: a null largeMessage sends the next read back to the staging
  // buffer.
  largeMessage.reset();
  largeCompressed.reset();
  largeBodyRead = 0;
  return unpacked;
}

bool FrameReader::headerValid(std::uint32_t compressedSize, std::uint32_t uncompressedSize,
                              std::uint32_t largestMessage) {
  if (compressedSize > largestMessage || uncompressedSize > largestMessage) {
    wxLogError("Data stream corruption, compressedSize=%u, uncompressedSize=%u", compressedSize,
               uncompressedSize);
    return false;
  }
  // This also rejects zero, so a frame that passes has a body.
  if (uncompressedSize < kHubHeaderSize) {
    wxLogError("Data stream corruption, uncompressedSize=%u is below the message header size",
               uncompressedSize);
    return false;
  }
  return true;
}

bool FrameReader::unpack(const std::uint8_t* body, std::uint32_t compressedSize, std::uint32_t uncompressedSize,
                         std::uint8_t* message) {
  if (compressedSize) {
    const int result = LZ4_decompress_safe(reinterpret_cast<const char*>(body), reinterpret_cast<char*>(message),
                                           static_cast<int>(compressedSize), static_cast<int>(uncompressedSize));
    if (result < 0) {
      wxLogError("Message decompression error (%d:%d:%d)", static_cast<int>(uncompressedSize),
                 static_cast<int>(compressedSize), result);
      return false;
    }
    // A block that decodes to fewer bytes than announced would leave the message's tail
    // uninitialised.
    if (static_cast<std::uint32_t>(result) != uncompressedSize) {
      wxLogError("Message decompression short (%d:%d:%d)", static_cast<int>(uncompressedSize),
                 static_cast<int>(compressedSize), result);
      return false;
    }
  }
  // Checked for raw and compressed bodies alike.
  if (messageTotalSize(message) != uncompressedSize) {
    wxLogError("Bad protocol message length (got %u, expected %u)", uncompressedSize,
               static_cast<unsigned>(messageTotalSize(message)));
    return false;
  }
  return true;
}
