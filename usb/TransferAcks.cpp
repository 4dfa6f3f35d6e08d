/*
 * Decodes the hub's transfer acknowledgements for buildUsbipReply, with one reader per payload
 * layout. Each reader takes the payload length from the message header, refuses a payload shorter
 * than its fixed fields, then decodes little-endian values at fixed offsets. The isochronous
 * reader stores where its packet entries begin, and IsoAck::packet decodes one on demand, so the
 * message must stay in place while the IsoAck is used.
 */
#include "TransferAcks.h"

#include "UsbipWire.h"
#include "hub/HubMessage.h"

namespace {

constexpr std::uint32_t kControlAckFixedLength = 16;
constexpr std::uint32_t kStatusFieldLength = 4;
constexpr std::uint32_t kIsoAckFixedLength = 12;

const std::uint8_t* payloadOf(const std::uint8_t* message) { return message + kHubHeaderSize; }

// Whether an IN acknowledgement holds `count` data bytes in the `available` ones it has.
bool holdsInData(std::uint32_t direction, std::uint64_t count, std::uint64_t available) {
  return direction != USBIP_DIR_IN || count <= available;
}

}  // namespace

IsoAckPacket IsoAck::packet(std::uint32_t index) const {
  // The index must be below packetCount, which is not checked here. Entry 2 begins 24 bytes in.
  const std::uint8_t* entry = packetEntries + std::uint64_t{kIsoPacketEntrySize} * index;
  return IsoAckPacket{le::get32(entry), le::get32(entry + 4), le::getSigned32(entry + 8)};
}

std::optional<ControlAck> readControlAck(const std::uint8_t* message, std::uint32_t direction) {
  const std::uint32_t length = messageLength(message);
  if (length < kControlAckFixedLength) return std::nullopt;
  const std::uint8_t* payload = payloadOf(message);
  const std::int32_t actual = le::getSigned32(payload + 12);
  // Refused before the cast below, which would turn -1 into a count of 4294967295.
  if (actual < 0) return std::nullopt;
  ControlAck ack;
  ack.status = le::getSigned32(payload + 8);
  ack.actualLength = static_cast<std::uint32_t>(actual);
  // Length is at least 16 here, so the subtraction cannot wrap. With length 20, an IN count of 4
  // passes and 5 gives nothing.
  if (!holdsInData(direction, ack.actualLength, length - kControlAckFixedLength))
    return std::nullopt;
  ack.inData = payload + kControlAckFixedLength;
  return ack;
}

std::optional<BulkIntAck> readBulkIntAck(const std::uint8_t* message, std::uint32_t direction) {
  const std::uint32_t length = messageLength(message);
  if (length < kStatusFieldLength) return std::nullopt;
  const std::uint8_t* payload = payloadOf(message);
  const std::int32_t value = le::getSigned32(payload);
  BulkIntAck ack;
  if (value < 0) {
    // A failure leaves actualLength 0 and inData null.
    ack.status = value;
    return ack;
  }
  ack.actualLength = static_cast<std::uint32_t>(value);
  if (!holdsInData(direction, ack.actualLength, length - kStatusFieldLength)) return std::nullopt;
  ack.inData = payload + kStatusFieldLength;
  return ack;
}

std::optional<std::int32_t> readClearHaltAck(const std::uint8_t* message) {
  if (messageLength(message) < kStatusFieldLength) return std::nullopt;
  return le::getSigned32(payloadOf(message));
}

std::optional<IsoAck> readIsoAck(const std::uint8_t* message, std::uint32_t packetCount,
                                 std::uint32_t direction) {
  const std::uint32_t length = messageLength(message);
  if (length < kIsoAckFixedLength) return std::nullopt;
  const std::uint64_t entriesSize = std::uint64_t{kIsoPacketEntrySize} * packetCount;
  // Must precede any use of the entries: a length of 48 leaves 36 bytes, room for 3 entries, and a
  // count of 4 is refused.
  if (entriesSize > length - kIsoAckFixedLength) return std::nullopt;
  const std::uint8_t* payload = payloadOf(message);
  IsoAck ack;
  const std::int32_t value = le::getSigned32(payload);
  ack.status = value < 0 ? value : 0;
  ack.errorCount = le::get32(payload + 4);
  ack.startFrame = le::get32(payload + 8);
  ack.packetCount = packetCount;
  ack.packetEntries = payload + kIsoAckFixedLength;
  ack.dataArea = ack.packetEntries + entriesSize;
  // The entries stay readable through packet() after a failure, but their lengths are not summed.
  if (value < 0) return ack;
  for (std::uint32_t i = 0; i < packetCount; ++i) ack.actualLength += ack.packet(i).actualLength;
  if (!holdsInData(direction, ack.actualLength, length - kIsoAckFixedLength - entriesSize))
    return std::nullopt;
  return ack;
}
