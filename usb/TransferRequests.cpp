/*
 * Turns a kernel submit into the message the hub expects. The four builders that take a submit
 * settle the payload length first, because the block is allocated at its final size, then
 * newRequest allocates it and fills the header, and they write the payload at fixed offsets. The
 * unlink builder has no submit and allocates its block directly.
 */
#include "TransferRequests.h"

#include <cstring>
#include <limits>

namespace {

// The hub answers within this time or reports a timeout; isochronous and halt requests
// carry none.
constexpr std::uint32_t kTransferTimeoutMs = 3000;

// Payload bytes ahead of the variable part, which must match the offsets the builders write. For
// bulk and interrupt that is endpoint 4, flags 1, pipe type 4 and buffer length 4, together 13;
// the isochronous request adds a start frame and a packet count but no pipe type, giving 17.
constexpr std::uint32_t kControlFixedLength = 16;
constexpr std::uint32_t kBulkIntFixedLength = 13;
constexpr std::uint32_t kEndpointFieldLength = 4;
constexpr std::uint32_t kIsoFixedLength = 17;

MessageBuffer newRequest(std::uint8_t type, const UsbipCmdSubmit& submit, std::uint32_t hubAddress,
                         std::uint32_t length, std::uint32_t timeoutMs) {
  MessageBuffer message = allocateMessage(type, hubAddress, length);
  le::put32(message.get() + hubheader::kTimeoutMs, timeoutMs);
  // The seqnum and the device's address are also parts of the PendingKey under which the request
  // waits.
  le::put32(message.get() + hubheader::kRequestTag, submit.basic.seqnum);
  return message;
}

void copyOutData(std::uint8_t* to, const std::uint8_t* outData, std::uint32_t size) {
  // With nothing to send outData may be no valid pointer, and memcpy requires valid pointers even
  // for size 0.
  if (size > 0) std::memcpy(to, outData, size);
}

}  // namespace

std::uint8_t hubEndpointAddress(std::uint32_t direction, std::uint32_t endpoint) {
  // IN (1) on endpoint 2 gives 0x82, OUT on endpoint 2 gives 0x02.
  return static_cast<std::uint8_t>((direction << 7) | endpoint);
}

std::uint8_t hubTransferFlags(std::uint32_t usbipTransferFlags) {
  // The mask drops every higher flag before the shift: 0x203 becomes 6.
  return static_cast<std::uint8_t>((usbipTransferFlags & 3) << 1);
}

MessageBuffer buildControlRequest(const UsbipCmdSubmit& submit, std::uint32_t hubAddress,
                                  const std::uint8_t* outData) {
  const std::uint32_t dataSize = usbipOutDataSize(submit);
  MessageBuffer message = newRequest(MSG_CTRL_REQUEST, submit, hubAddress,
                                     kControlFixedLength + dataSize, kTransferTimeoutMs);
  std::uint8_t* payload = message.get() + kHubHeaderSize;
  // The flags take four bytes here, but one byte in the bulk and isochronous requests.
  le::put32(payload + 4, hubTransferFlags(submit.transferFlags));
  std::memcpy(payload + 8, submit.setup.data(), submit.setup.size());
  copyOutData(payload + kControlFixedLength, outData, dataSize);
  return message;
}

MessageBuffer buildBulkIntRequest(const UsbipCmdSubmit& submit, std::uint32_t hubAddress,
                                  std::uint32_t pipeType, const std::uint8_t* outData) {
  const std::uint32_t dataSize = usbipOutDataSize(submit);
  MessageBuffer message = newRequest(MSG_BULK_INT_REQUEST, submit, hubAddress,
                                     kBulkIntFixedLength + dataSize, kTransferTimeoutMs);
  std::uint8_t* payload = message.get() + kHubHeaderSize;
  le::put32(payload, hubEndpointAddress(submit.basic.direction, submit.basic.ep));
  payload[4] = hubTransferFlags(submit.transferFlags);
  le::put32(payload + 5, pipeType);
  // Sent for IN as well, where no data follows the fixed fields and this is the only place that
  // says how many bytes are wanted.
  le::put32(payload + 9, static_cast<std::uint32_t>(submit.transferBufferLength));
  copyOutData(payload + kBulkIntFixedLength, outData, dataSize);
  return message;
}

// The submit's own endpoint is not used, as it is the one the control request travelled on. Setup
// bytes 81 00 at offset 4 give the field 0x81.
MessageBuffer buildClearHaltRequest(const UsbipCmdSubmit& submit, std::uint32_t hubAddress) {
  MessageBuffer message =
      newRequest(MSG_CLEAR_HALT_REQUEST, submit, hubAddress, kEndpointFieldLength, 0);
  // wIndex, little-endian as every field of a setup packet.
  le::put32(message.get() + kHubHeaderSize, le::get16(submit.setup.data() + 4));
  return message;
}

MessageBuffer buildUnlinkRequest(std::uint32_t hubAddress, std::uint8_t endpointAddress) {
  MessageBuffer message = allocateMessage(MSG_UNLINK_REQUEST, hubAddress, kEndpointFieldLength);
  le::put32(message.get() + kHubHeaderSize, endpointAddress);
  return message;
}

MessageBuffer buildIsoRequest(const UsbipCmdSubmit& submit, std::uint32_t hubAddress,
                              const std::uint8_t* usbipDescriptors, const std::uint8_t* outData) {
  // Tested before the cast, which would turn -1 into 4294967295 packets.
  if (submit.numberOfPackets < 0) return nullptr;
  const auto packets = static_cast<std::uint32_t>(submit.numberOfPackets);
  const std::uint32_t dataSize = usbipOutDataSize(submit);
  const std::uint64_t length =
      kIsoFixedLength + std::uint64_t{kIsoPacketEntrySize} * packets + dataSize;
  // The sum is made in 64 bits so that it is exact here: 400000000 packets need 4800000000 bytes
  // of entries, which would wrap in 32 bits and pass. The header's size is kept free so that
  // header plus payload still fits 32 bits.
  if (length > std::numeric_limits<std::uint32_t>::max() - kHubHeaderSize) return nullptr;
  // Cannot wrap, since the length checked above includes it.
  const std::uint32_t entriesSize = kIsoPacketEntrySize * packets;
  MessageBuffer message =
      newRequest(MSG_ISO_REQUEST, submit, hubAddress, static_cast<std::uint32_t>(length), 0);
  std::uint8_t* payload = message.get() + kHubHeaderSize;
  le::put32(payload, hubEndpointAddress(submit.basic.direction, submit.basic.ep));
  payload[4] = hubTransferFlags(submit.transferFlags);
  le::put32(payload + 5, static_cast<std::uint32_t>(submit.transferBufferLength));
  le::put32(payload + 9, static_cast<std::uint32_t>(submit.startFrame));
  le::put32(payload + 13, packets);
  for (std::uint32_t i = 0; i < packets; ++i) {
    const UsbipIsoDescriptor descriptor =
        readUsbipIsoDescriptor(usbipDescriptors + kUsbipIsoDescriptorSize * i);
    // The descriptor's offset is not sent, only its length. Entry 2 goes to payload offset 17 + 24
    // = 41, and with 3 packets the OUT data begins at 53.
    le::put32(payload + kIsoFixedLength + kIsoPacketEntrySize * i, descriptor.length);
  }
  copyOutData(payload + kIsoFixedLength + entriesSize, outData, dataSize);
  return message;
}
