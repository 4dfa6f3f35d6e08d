/*
 * Collects stream bytes and hands them back as decoded frames. The owner calls append with
 * whatever arrived, then next until it returns nothing, because one piece may complete several
 * frames.
 */
#include "testbed/hubsim/SimFrameReader.h"

SimFrameReader::SimFrameReader(std::uint32_t maximum) : maxMessageSize(maximum) {}

void SimFrameReader::append(const std::uint8_t* data, std::size_t size) {
  if (consumed != 0) {
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(consumed));
    consumed = 0;
  }
  pending.insert(pending.end(), data, data + size);
}

std::optional<simcodec::DecodedFrame> SimFrameReader::next() {
  if (buffered() < simcodec::kFrameHeaderSize) return std::nullopt;
  const auto start = pending.begin() + static_cast<std::ptrdiff_t>(consumed);
  const std::vector<std::uint8_t> header(start, start + simcodec::kFrameHeaderSize);
  std::string error = simcodec::frameHeaderError(header, maxMessageSize);
  // Nothing is consumed here, so further calls report the same rejection until clear.
  if (!error.empty()) {
    simcodec::DecodedFrame rejected;
    rejected.compressedSize = simcodec::getU32(header, 0);
    rejected.error = std::move(error);
    return rejected;
  }
  const std::size_t bodySize = simcodec::frameBodySize(header);
  // The header stays in the buffer too and is simply parsed again on the next call.
  if (buffered() < simcodec::kFrameHeaderSize + bodySize) return std::nullopt;
  const auto bodyStart = start + simcodec::kFrameHeaderSize;
  const std::vector<std::uint8_t> body(bodyStart,
                                       bodyStart + static_cast<std::ptrdiff_t>(bodySize));
  // The frame counts as taken even when decodeFrame then rejects its body.
  consumed += simcodec::kFrameHeaderSize + bodySize;
  return simcodec::decodeFrame(header, body, maxMessageSize);
}

void SimFrameReader::clear() {
  pending.clear();
  consumed = 0;
}
