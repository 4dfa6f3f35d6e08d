/*
 * Parses a client's transfer requests into plain structs and builds the matching acknowledgements
 * byte by byte. A request's tags and address are lifted from its header and written into the
 * answer, which is how a client pairs the two. The readers check the payload size before they
 * touch fields or copy data, and report a refusal as text plus an empty optional. The builders
 * start from a zeroed payload of the final size and fill in fields at fixed offsets from the start
 * of the message, where the payload begins at 33. Nothing here keeps state between calls.
 */
#include "testbed/hubsim/SimUsbMessages.h"

#include <algorithm>

#include "testbed/hubsim/SimCodec.h"
#include "testbed/hubsim/SimMessageTypes.h"

namespace simusb {

namespace {

using simcodec::getU16;
using simcodec::getU32;
using simcodec::kMessageHeaderSize;
using simcodec::putI32;
using simcodec::putU32;

constexpr std::uint32_t kTransferTimeoutMs = 3000;
constexpr std::size_t kReservedOffset = 5;
constexpr std::size_t kReservedSize = 12;
// Size of one packet descriptor in requests and acknowledgements alike. Of a request's entry only
// the first four bytes, the packet length, are read.
constexpr std::size_t kIsoPacketEntry = 12;
// Far above what a client asks of one isochronous transfer; bounds the answer's size.
constexpr std::uint64_t kIsoBufferLimit = std::uint64_t{8} << 20;

std::string typeText(const Bytes& request) {
  return "type " + std::to_string(request[simcodec::kTypeOffset]);
}

// The message must hold at least a whole header: the subtraction is unsigned and would wrap to a
// huge length otherwise.
std::uint32_t payloadLength(const Bytes& request) {
  return static_cast<std::uint32_t>(request.size() - kMessageHeaderSize);
}

Bytes tail(const Bytes& bytes, std::size_t offset) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(offset), bytes.end());
}

// Fields that a builder does not write afterwards stay zero, such as bytes 33 to 40 of a control
// acknowledgement. The high tag is patched in separately because buildMessage is given only the
// low one.
Bytes answer(std::uint8_t type, const RequestTag& tag, std::size_t payload) {
  Bytes message = simcodec::buildMessage(type, tag.address, Bytes(payload), tag.tag);
  putU32(message, simcodec::kRequestTagHighOffset, tag.tagHigh);
  return message;
}

// Bit 7 marks the direction in an endpoint address and in bmRequestType alike, so it serves both:
// 0x81 is IN, 0x02 is OUT.
bool isIn(std::uint8_t endpoint) { return (endpoint & 0x80) != 0; }

// An IN request carries no data; an OUT request exactly its requested length.
bool sizedForDirection(std::uint32_t payload, std::uint32_t fixed, bool in,
                       std::uint64_t outLength) {
  // outLength makes the sum 64-bit, so a requested length near 4 GiB cannot wrap round and match a
  // short payload. A bulk OUT of 512 bytes needs 13 + 512 = 525.
  return payload == fixed + (in ? 0 : outLength);
}

std::string sizeProblem(const Bytes& request, std::uint64_t expected) {
  return typeText(request) + " with length " + std::to_string(payloadLength(request)) + " where " +
         std::to_string(expected) + " is expected";
}

// The per-packet descriptors of both isochronous acknowledgements.
Bytes isoBody(std::uint8_t type, const RequestTag& tag, std::int32_t first,
              std::uint32_t startFrame, const std::vector<IsoPacket>& packets,
              std::size_t dataSize) {
  Bytes message = answer(type, tag, 12 + kIsoPacketEntry * packets.size() + dataSize);
  putI32(message, 33, first);
  // Counts the packets with a non-zero status; a short packet with status 0 is not an error.
  const auto errors = std::count_if(packets.begin(), packets.end(),
                                    [](const IsoPacket& packet) { return packet.status != 0; });
  putU32(message, 37, static_cast<std::uint32_t>(errors));
  putU32(message, 41, startFrame);
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const std::size_t entry = 45 + kIsoPacketEntry * i;
    putU32(message, entry, packets[i].length);
    putU32(message, entry + 4, packets[i].actual);
    putI32(message, entry + 8, packets[i].status);
  }
  return message;
}

}  // namespace

RequestTag tagOf(const Bytes& request) {
  return {getU32(request, simcodec::kRequestTagOffset),
          getU32(request, simcodec::kRequestTagHighOffset),
          getU32(request, simcodec::kAddressOffset)};
}

// Reports only the first mismatch found, and needs a complete header to read from.
std::string headerProblem(const Bytes& request) {
  const std::uint8_t type = request[simcodec::kTypeOffset];
  const bool timed = type == simtype::kControlRequest || type == simtype::kBulkIntRequest;
  const std::uint32_t timeout = getU32(request, simcodec::kTimeoutOffset);
  // Control, bulk and interrupt requests must carry exactly 3000; every other type must carry 0.
  if (timeout != (timed ? kTransferTimeoutMs : 0)) {
    return typeText(request) + " with timeoutMs " + std::to_string(timeout);
  }
  const auto reserved = request.begin() + kReservedOffset;
  if (std::any_of(reserved, reserved + kReservedSize, [](std::uint8_t b) { return b != 0; })) {
    return typeText(request) + " with a non-zero reserved header byte";
  }
  if (getU32(request, simcodec::kRequestTagHighOffset) != 0) {
    return typeText(request) + " with a non-zero requestTagHigh";
  }
  if (type == simtype::kUnlinkRequest && getU32(request, simcodec::kRequestTagOffset) != 0) {
    return typeText(request) + " with a non-zero requestTag";
  }
  return {};
}

std::optional<ControlRequest> readControl(const Bytes& request, std::string& problem) {
  // The fixed part has to be present before the length field can be read; the exact size, which
  // depends on that field, is checked below.
  if (payloadLength(request) < 16) {
    problem = sizeProblem(request, 16);
    return std::nullopt;
  }
  ControlRequest control;
  control.requestType = request[41];
  control.request = request[42];
  control.value = getU16(request, 43);
  control.index = getU16(request, 45);
  control.length = getU16(request, 47);
  const bool in = isIn(control.requestType);
  if (!sizedForDirection(payloadLength(request), 16, in, control.length)) {
    problem = sizeProblem(request, 16u + (in ? 0u : control.length));
    return std::nullopt;
  }
  control.outData = tail(request, 49);
  return control;
}

std::optional<BulkRequest> readBulk(const Bytes& request, std::string& problem) {
  if (payloadLength(request) < 13) {
    problem = sizeProblem(request, 13);
    return std::nullopt;
  }
  BulkRequest bulk;
  const std::uint32_t endpoint = getU32(request, 33);
  bulk.endpoint = static_cast<std::uint8_t>(endpoint);
  bulk.pipeType = getU32(request, 38);
  bulk.length = getU32(request, 42);
  // Direction comes from the low byte of the endpoint field, so a wrong size is reported before an
  // endpoint above 0xFF is.
  if (!sizedForDirection(payloadLength(request), 13, isIn(bulk.endpoint), bulk.length)) {
    problem = sizeProblem(request, 13u + (isIn(bulk.endpoint) ? 0u : std::uint64_t{bulk.length}));
    return std::nullopt;
  }
  if (endpoint > 0xFF || (bulk.pipeType != 1 && bulk.pipeType != 3)) {
    problem = typeText(request) + " with endpoint " + std::to_string(endpoint) + " and pipe type " +
              std::to_string(bulk.pipeType);
    return std::nullopt;
  }
  bulk.outData = tail(request, 46);
  return bulk;
}

std::optional<IsoRequest> readIso(const Bytes& request, std::string& problem) {
  const std::uint32_t payload = payloadLength(request);
  if (payload < 17) {
    problem = sizeProblem(request, 17);
    return std::nullopt;
  }
  IsoRequest iso;
  const std::uint32_t endpoint = getU32(request, 33);
  iso.endpoint = static_cast<std::uint8_t>(endpoint);
  const std::uint32_t bufferLength = getU32(request, 38);
  iso.startFrame = getU32(request, 42);
  const std::uint32_t count = getU32(request, 46);
  // Computed in 64 bits because count comes from the client: 12 times a large 32-bit count would
  // wrap. Two packets give 17 + 24 = 41 bytes before any OUT data.
  const std::uint64_t fixed = 17 + std::uint64_t{kIsoPacketEntry} * count;
  const bool in = isIn(iso.endpoint);
  if (fixed > payload || payload != fixed + (in ? 0 : bufferLength)) {
    problem = sizeProblem(request, fixed + (in ? 0 : bufferLength));
    return std::nullopt;
  }
  if (endpoint > 0xFF || count == 0) {
    problem = typeText(request) + " with endpoint " + std::to_string(endpoint) + " and " +
              std::to_string(count) + " packets";
    return std::nullopt;
  }
  // The loop stays inside the message because count has already been matched against the payload
  // size. The 64-bit total keeps several huge lengths from wrapping below the limits.
  std::uint64_t total = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    iso.packetLengths.push_back(getU32(request, 50 + kIsoPacketEntry * i));
    total += iso.packetLengths.back();
  }
  // Packets may ask for less than the buffer holds, but not more.
  if (total > bufferLength || total > kIsoBufferLimit) {
    problem = typeText(request) + " whose packets ask for " + std::to_string(total) +
              " bytes of a " + std::to_string(bufferLength) + "-byte buffer";
    return std::nullopt;
  }
  iso.outData = tail(request, 50 + kIsoPacketEntry * count);
  return iso;
}

// Returns all 32 bits unchecked, so the caller has to deal with values above 0xFF.
std::optional<std::uint32_t> readEndpointField(const Bytes& request, std::string& problem) {
  if (payloadLength(request) != 4) {
    problem = sizeProblem(request, 4);
    return std::nullopt;
  }
  return getU32(request, 33);
}

// The length field is taken from inData, so an answer without data, such as a stall, reports 0.
Bytes controlAck(const RequestTag& tag, std::int32_t status, const Bytes& inData) {
  Bytes message = answer(simtype::kControlAck, tag, 16 + inData.size());
  putI32(message, 41, status);
  putU32(message, 45, static_cast<std::uint32_t>(inData.size()));
  std::copy(inData.begin(), inData.end(), message.begin() + 49);
  return message;
}

// The count is the caller's and not derived from inData, since an OUT answer reports bytes taken
// but carries none.
Bytes bulkAck(const RequestTag& tag, std::int32_t countOrStatus, const Bytes& inData) {
  Bytes message = answer(simtype::kBulkIntAck, tag, 4 + inData.size());
  putI32(message, 33, countOrStatus);
  std::copy(inData.begin(), inData.end(), message.begin() + 37);
  return message;
}

Bytes clearHaltAck(const RequestTag& tag, std::int32_t status) {
  Bytes message = answer(simtype::kClearHaltAck, tag, 4);
  putI32(message, 33, status);
  return message;
}

Bytes isoAck(const RequestTag& tag, std::int32_t status, std::uint32_t startFrame,
             const std::vector<IsoPacket>& packets, bool in) {
  std::size_t area = 0;
  if (in) {
    for (const IsoPacket& packet : packets) area += packet.length;
  }
  // An IN packet's data must not exceed its length, as the area is sized by the lengths alone.
  Bytes message = isoBody(simtype::kIsoAck, tag, status, startFrame, packets, area);
  std::size_t offset = 45 + kIsoPacketEntry * packets.size();
  for (const IsoPacket& packet : packets) {
    std::copy(packet.data.begin(), packet.data.end(),
              message.begin() + static_cast<std::ptrdiff_t>(offset));
    // Advances by the requested length, not the bytes copied, so a short IN packet leaves zeros
    // behind it. With lengths 100 and 100 and only 50 bytes in the first, the second still starts
    // 100 bytes into the area.
    offset += packet.length;
  }
  return message;
}

Bytes isoAckV2(const RequestTag& tag, std::uint32_t startFrame,
               const std::vector<IsoPacket>& packets) {
  std::size_t total = 0;
  for (const IsoPacket& packet : packets) total += packet.data.size();
  Bytes message = isoBody(simtype::kIsoAckV2, tag, static_cast<std::int32_t>(total), startFrame,
                          packets, total);
  std::size_t offset = 45 + kIsoPacketEntry * packets.size();
  for (const IsoPacket& packet : packets) {
    std::copy(packet.data.begin(), packet.data.end(),
              message.begin() + static_cast<std::ptrdiff_t>(offset));
    // Advances by the bytes actually copied, so no gaps remain: with 50 and 100 bytes of data the
    // second packet starts at 50 and the total is 150.
    offset += packet.data.size();
  }
  return message;
}

}  // namespace simusb
