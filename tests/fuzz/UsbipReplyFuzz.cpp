// Feeds arbitrary hub acknowledgements, against arbitrary recorded requests, to the reply
// builder: the reply may point only into the message, and may never claim more than the
// request asked for or than it carries.
//
// Input: direction (1 byte), transfer_buffer_length (2 bytes), packet count (1 byte), then
// one packet length (1 byte) per packet, then the acknowledgement's type and payload.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "hub/HubMessage.h"
#include "usb/BigEndian.h"
#include "usb/UsbipReply.h"

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  PendingRequest request;
  request.header.basic = {USBIP_CMD_SUBMIT, 1, 4, data[0] & 1u, 1};
  request.header.transferBufferLength = data[1] | data[2] << 8;
  const std::size_t packets = data[3] % 16;
  if (size < 4 + packets + 1) return 0;
  request.header.numberOfPackets = static_cast<std::int32_t>(packets);
  request.packetDescriptors.resize(packets * kUsbipIsoDescriptorSize);
  for (std::size_t i = 0; i < packets; ++i) {
    writeUsbipIsoDescriptor(request.packetDescriptors.data() + i * kUsbipIsoDescriptorSize,
                            {0, data[4 + i], 0, 0});
  }
  const std::uint8_t* rest = data + 4 + packets;
  const std::size_t payload = size - 4 - packets - 1;
  // Exactly 33 + length bytes, so that a read past the message is caught.
  MessageBuffer message = allocateMessage(rest[0], 7, static_cast<std::uint32_t>(payload));
  std::copy(rest + 1, rest + 1 + payload, message.get() + kHubHeaderSize);
  const std::uint8_t* begin = message.get();
  const std::uint8_t* end = begin + kHubHeaderSize + payload;

  const auto reply = buildUsbipReply(request, message.get());
  if (!reply) return 0;
  const std::int32_t actual = be::getSigned32(reply->header.data() + 24);
  check(actual >= 0 && actual <= request.header.transferBufferLength);
  std::size_t inBytes = 0;
  for (const UsbipReplyPiece& piece : reply->inData) {
    check(piece.bytes >= begin && piece.bytes + piece.size <= end);
    inBytes += piece.size;
  }
  if (request.header.basic.direction == USBIP_DIR_IN) {
    check(inBytes == static_cast<std::size_t>(actual));
  } else {
    check(inBytes == 0);
  }
  if (packets > 0) {
    check(reply->packetDescriptors.size() == packets * kUsbipIsoDescriptorSize);
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < packets; ++i) {
      const UsbipIsoDescriptor descriptor =
          readUsbipIsoDescriptor(reply->packetDescriptors.data() + i * kUsbipIsoDescriptorSize);
      check(descriptor.actualLength <= descriptor.length);
      sum += descriptor.actualLength;
    }
    check(sum == static_cast<std::uint64_t>(actual));
  }
  return 0;
}
