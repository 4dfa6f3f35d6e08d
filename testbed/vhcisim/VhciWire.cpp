/*
 * Translates between the structs and the bytes on the wire. The 32-bit fields all go through
 * putU32 and getU32, whose shifts give big-endian order on any host; only the setup bytes are
 * little-endian. The functions taking a bare pointer check no length, so the caller must provide
 * the whole header or descriptor.
 */
#include "testbed/vhcisim/VhciWire.h"

namespace vhciwire {

namespace {

// The cast keeps the bit pattern: -19 becomes 0xFFFFFFED and is written as FF FF FF ED.
void putI32(std::uint8_t* bytes, std::int32_t value) {
  putU32(bytes, static_cast<std::uint32_t>(value));
}

std::int32_t getI32(const std::uint8_t* bytes) { return static_cast<std::int32_t>(getU32(bytes)); }

// Fills bytes 0 to 19, which have the same meaning in every command; what follows from offset 20
// depends on the command.
void putBasic(Header& header, std::uint32_t command, std::uint32_t seqnum, std::uint32_t devid,
              std::uint32_t direction, std::uint32_t ep) {
  putU32(header.data(), command);
  putU32(header.data() + 4, seqnum);
  putU32(header.data() + 8, devid);
  putU32(header.data() + 12, direction);
  putU32(header.data() + 16, ep);
}

}  // namespace

// Most significant byte first: 0x12345678 is stored as 12 34 56 78.
void putU32(std::uint8_t* bytes, std::uint32_t value) {
  bytes[0] = static_cast<std::uint8_t>(value >> 24);
  bytes[1] = static_cast<std::uint8_t>(value >> 16);
  bytes[2] = static_cast<std::uint8_t>(value >> 8);
  bytes[3] = static_cast<std::uint8_t>(value);
}

std::uint32_t getU32(const std::uint8_t* bytes) {
  // Each byte is widened to unsigned before the shift; promoted to int instead, a first byte of
  // 0x80 or more would be shifted into the sign bit.
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
         (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

Header encodeSubmit(const Submit& submit) {
  Header header{};
  putBasic(header, kCmdSubmit, submit.seqnum, submit.devid, submit.direction, submit.ep);
  putU32(header.data() + 20, submit.transferFlags);
  putI32(header.data() + 24, submit.transferBufferLength);
  putI32(header.data() + 28, submit.startFrame);
  putI32(header.data() + 32, submit.numberOfPackets);
  putI32(header.data() + 36, submit.interval);
  // Copied unchanged, as setup is already in USB order; it fills the header to its last byte, 47.
  for (std::size_t i = 0; i < submit.setup.size(); ++i) header[40 + i] = submit.setup[i];
  return header;
}

// seqnum numbers the unlink itself, while unlinkSeqnum names the earlier request to cancel.
Header encodeUnlink(std::uint32_t seqnum, std::uint32_t devid, std::uint32_t direction,
                    std::uint32_t ep, std::uint32_t unlinkSeqnum) {
  Header header{};
  putBasic(header, kCmdUnlink, seqnum, devid, direction, ep);
  putU32(header.data() + 20, unlinkSeqnum);
  return header;
}

Reply decodeReply(const std::uint8_t* header) {
  Reply reply;
  reply.command = getU32(header);
  reply.seqnum = getU32(header + 4);
  reply.devid = getU32(header + 8);
  reply.direction = getU32(header + 12);
  reply.ep = getU32(header + 16);
  reply.status = getI32(header + 20);
  // For any other command these fields stay 0. The command is not validated here, so the caller
  // has to look at it.
  if (reply.command == kRetSubmit) {
    reply.actualLength = getI32(header + 24);
    reply.startFrame = getI32(header + 28);
    reply.numberOfPackets = getI32(header + 32);
    reply.errorCount = getI32(header + 36);
  }
  return reply;
}

void encodeIsoPacket(std::uint8_t* bytes, const IsoPacket& packet) {
  putU32(bytes, packet.offset);
  putU32(bytes + 4, packet.length);
  putU32(bytes + 8, packet.actualLength);
  putI32(bytes + 12, packet.status);
}

IsoPacket decodeIsoPacket(const std::uint8_t* bytes) {
  return IsoPacket{getU32(bytes), getU32(bytes + 4), getU32(bytes + 8), getI32(bytes + 12)};
}

// Low byte first: a length of 18 becomes 12 00 in hex, and a value of 0x0100 becomes 00 01.
std::array<std::uint8_t, 8> setupPacket(std::uint8_t requestType, std::uint8_t request,
                                        std::uint16_t value, std::uint16_t index,
                                        std::uint16_t length) {
  return {requestType,
          request,
          static_cast<std::uint8_t>(value),
          static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(index),
          static_cast<std::uint8_t>(index >> 8),
          static_cast<std::uint8_t>(length),
          static_cast<std::uint8_t>(length >> 8)};
}

}  // namespace vhciwire
