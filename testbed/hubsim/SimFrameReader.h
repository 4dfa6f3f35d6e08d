#pragma once
// Cuts a byte stream into frames as the bytes trickle in. A frame whose size bytes are already
// unacceptable is reported as soon as those eight bytes are there, without waiting for a body
// that may never come.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "testbed/hubsim/SimCodec.h"

class SimFrameReader {
 public:
  explicit SimFrameReader(std::uint32_t maxMessageSize);

  void append(const std::uint8_t* data, std::size_t size);

  // The next whole frame, decoded or rejected; nothing while its bytes are still missing. After
  // a rejected frame the position in the stream is lost: clear() before the next stream.
  std::optional<simcodec::DecodedFrame> next();

  // Bytes of an unfinished frame.
  std::size_t buffered() const { return pending.size() - consumed; }

  void clear();

 private:
  std::uint32_t maxMessageSize;
  std::vector<std::uint8_t> pending;
  // Frames taken from the front are only marked, so that a large frame arriving in many pieces
  // is not moved once per piece; append() drops them.
  std::size_t consumed = 0;
};
