/*
 * Converts usbip headers and isochronous packet descriptors between big-endian bytes and
 * host-order structs. Reading and writing share the same offsets: the five common fields go
 * through one pair of helpers, and the command's own fields follow from byte 20. No length or
 * value is checked here, so callers pass buffers of full size and judge the fields themselves.
 */
#include "UsbipWire.h"

#include "BigEndian.h"

namespace {

// Offsets of the part that follows the five common fields.
constexpr std::size_t kCommandSpecific = 20;
// The setup packet comes after five 4-byte fields of a submit: 20 + 5 x 4 = 40, and its 8 bytes
// end the header at 48.
constexpr std::size_t kSetup = 40;

void writeBasic(std::uint8_t* header, const UsbipHeaderBasic& basic) {
  be::put32(header, basic.command);
  be::put32(header + 4, basic.seqnum);
  be::put32(header + 8, basic.devid);
  be::put32(header + 12, basic.direction);
  be::put32(header + 16, basic.ep);
}

// The cast keeps the two's complement bits, so a status of -71 goes out as FF FF FF B9.
void putSigned(std::uint8_t* at, std::int32_t value) {
  be::put32(at, static_cast<std::uint32_t>(value));
}

}  // namespace

UsbipHeaderBasic readUsbipBasic(const std::uint8_t* header) {
  UsbipHeaderBasic basic;
  basic.command = be::get32(header);
  basic.seqnum = be::get32(header + 4);
  basic.devid = be::get32(header + 8);
  basic.direction = be::get32(header + 12);
  basic.ep = be::get32(header + 16);
  return basic;
}

UsbipCmdSubmit readUsbipCmdSubmit(const std::uint8_t* header) {
  UsbipCmdSubmit submit;
  submit.basic = readUsbipBasic(header);
  const std::uint8_t* fields = header + kCommandSpecific;
  submit.transferFlags = be::get32(fields);
  submit.transferBufferLength = be::getSigned32(fields + 4);
  submit.startFrame = be::getSigned32(fields + 8);
  submit.numberOfPackets = be::getSigned32(fields + 12);
  submit.interval = be::getSigned32(fields + 16);
  // Copied byte by byte without swapping, since usbipSetupWord expects little-endian words.
  for (std::size_t i = 0; i < submit.setup.size(); ++i) submit.setup[i] = header[kSetup + i];
  return submit;
}

UsbipCmdUnlink readUsbipCmdUnlink(const std::uint8_t* header) {
  UsbipCmdUnlink unlink;
  unlink.basic = readUsbipBasic(header);
  unlink.unlinkSeqnum = be::get32(header + kCommandSpecific);
  return unlink;
}

UsbipHeaderBytes writeUsbipRetSubmit(const UsbipRetSubmit& reply) {
  // Zeroed first because the fields written below end at byte 40; the last 8 bytes keep this 0.
  UsbipHeaderBytes header{};
  writeBasic(header.data(), reply.basic);
  std::uint8_t* fields = header.data() + kCommandSpecific;
  putSigned(fields, reply.status);
  putSigned(fields + 4, reply.actualLength);
  putSigned(fields + 8, reply.startFrame);
  putSigned(fields + 12, reply.numberOfPackets);
  putSigned(fields + 16, reply.errorCount);
  return header;
}

UsbipHeaderBytes writeUsbipRetUnlink(const UsbipRetUnlink& reply) {
  UsbipHeaderBytes header{};
  writeBasic(header.data(), reply.basic);
  // The status fills bytes 20 to 23, and the 24 bytes after it stay 0.
  putSigned(header.data() + kCommandSpecific, reply.status);
  return header;
}

UsbipIsoDescriptor readUsbipIsoDescriptor(const std::uint8_t* bytes) {
  UsbipIsoDescriptor descriptor;
  descriptor.offset = be::get32(bytes);
  descriptor.length = be::get32(bytes + 4);
  descriptor.actualLength = be::get32(bytes + 8);
  descriptor.status = be::getSigned32(bytes + 12);
  return descriptor;
}

void writeUsbipIsoDescriptor(std::uint8_t* bytes, const UsbipIsoDescriptor& descriptor) {
  be::put32(bytes, descriptor.offset);
  be::put32(bytes + 4, descriptor.length);
  be::put32(bytes + 8, descriptor.actualLength);
  putSigned(bytes + 12, descriptor.status);
}
