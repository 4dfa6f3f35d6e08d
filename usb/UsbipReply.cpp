/*
 * Translates a hub acknowledgement, together with the saved request it answers, into the reply the
 * kernel reads. buildUsbipReply chooses a reader by message type and passes the decoded values to
 * transferReply or isoReply; an acknowledgement that cannot be decoded becomes a failure reply, so
 * the request is still answered. Direction, buffer size and packet descriptors come from the saved
 * request, and byte counts are cut to the kernel's buffer before they go into the header.
 */
#include "UsbipReply.h"

#include <algorithm>

#include "TransferAcks.h"
#include "hub/HubMessage.h"

namespace {

constexpr std::uint8_t kSetConfigurationRequestType = 0x00;
constexpr std::uint8_t kSetConfiguration = 9;

// Matches the standard request addressed to the device, with wIndex and wLength both 0. Setup
// bytes 00 09 01 00 00 00 00 00 match and select configuration 1.
bool isSetConfiguration(const UsbipCmdSubmit& submit) {
  return submit.setup[0] == kSetConfigurationRequestType && submit.setup[1] == kSetConfiguration &&
         usbipSetupWord(submit, 4) == 0 && usbipSetupWord(submit, 6) == 0;
}

UsbipRetSubmit replyHeader(const PendingRequest& request) {
  UsbipRetSubmit reply;
  // Copying the basic header gives the reply the seqnum of its request; only the command differs.
  reply.basic = request.header.basic;
  reply.basic.command = USBIP_RET_SUBMIT;
  return reply;
}

std::uint32_t requested(const PendingRequest& request) {
  // A negative buffer length counts as 0, so the casts and minimums that use it do not see a huge
  // value.
  return static_cast<std::uint32_t>(std::max(request.header.transferBufferLength, 0));
}

std::size_t packetCount(const PendingRequest& request) {
  // Counted from the descriptors actually saved, not from the header's packet field, so an index
  // below this count stays inside the saved bytes. 48 bytes make 3 packets; 0 marks a request that
  // is not isochronous.
  return request.packetDescriptors.size() / kUsbipIsoDescriptorSize;
}

UsbipIsoDescriptor savedDescriptor(const PendingRequest& request, std::size_t index) {
  return readUsbipIsoDescriptor(request.packetDescriptors.data() + index * kUsbipIsoDescriptorSize);
}

void putDescriptor(UsbipReply& reply, std::size_t index, const UsbipIsoDescriptor& descriptor) {
  writeUsbipIsoDescriptor(reply.packetDescriptors.data() + index * kUsbipIsoDescriptorSize,
                          descriptor);
}

// Bulk, interrupt and control: a status, a byte count and, for IN, the bytes.
UsbipReply transferReply(const PendingRequest& request, std::int32_t status,
                         std::uint32_t actual, const std::uint8_t* inData) {
  UsbipReply reply;
  UsbipRetSubmit header = replyHeader(request);
  header.status = status;
  // A hub that reports 600 bytes for a 512-byte request yields 512, for the header and the data
  // alike.
  const std::uint32_t length = std::min(actual, requested(request));
  header.actualLength = static_cast<std::int32_t>(length);
  // The length test also keeps out the null inData of a failed bulk or interrupt acknowledgement.
  if (request.header.basic.direction == USBIP_DIR_IN && length > 0) {
    reply.inData.push_back({inData, length});
  }
  reply.header = writeUsbipRetSubmit(header);
  return reply;
}

UsbipReply isoReply(const PendingRequest& request, const std::uint8_t* message, const IsoAck& ack) {
  UsbipReply reply;
  reply.kind = UsbipReplyKind::Iso;
  const std::size_t count = packetCount(request);
  reply.packetDescriptors.resize(count * kUsbipIsoDescriptorSize);
  const bool in = request.header.basic.direction == USBIP_DIR_IN;
  // The data area does not begin past this end, because readIsoAck has checked that all entries
  // fit, so the differences taken below are not negative.
  const std::uint8_t* messageEnd = message + messageTotalSize(message);
  // Each packet's bytes begin where the packets before it would end if all were full.
  std::uint64_t packetStart = 0;
  std::uint64_t total = 0;
  // Data is gathered from full-size slots and sent without the gaps. With two entries of length
  // 100 and actual lengths 60 and 100, the pieces are bytes 0 to 59 and 100 to 199 of the data
  // area, and the total is 160.
  for (std::size_t index = 0; index < count; ++index) {
    const IsoAckPacket entry = ack.packet(static_cast<std::uint32_t>(index));
    UsbipIsoDescriptor descriptor = savedDescriptor(request, index);
    descriptor.status = entry.status;
    std::uint64_t actual = 0;
    // When the whole transfer failed, each packet keeps its own status but reports 0 bytes.
    if (ack.status >= 0) {
      // Never more than the packet, its entry or what is left of the kernel's buffer.
      actual = std::min({std::uint64_t{entry.actualLength}, std::uint64_t{entry.length},
                         std::uint64_t{descriptor.length}, requested(request) - total});
      if (in) {
        const std::uint64_t available =
            packetStart < static_cast<std::uint64_t>(messageEnd - ack.dataArea)
                ? static_cast<std::uint64_t>(messageEnd - ack.dataArea) - packetStart
                : 0;
        // A packet that starts at or beyond the message's end gets 0 bytes, and one that runs over
        // it is cut short. The count goes down with the data, so the descriptor matches the bytes
        // sent.
        actual = std::min(actual, available);
        if (actual > 0) {
          reply.inData.push_back({ack.dataArea + packetStart, static_cast<std::size_t>(actual)});
        }
      }
    }
    // Advances by the full entry length, even when fewer bytes were taken; using the actual count
    // would shift every later packet's data.
    packetStart += entry.length;
    descriptor.actualLength = static_cast<std::uint32_t>(actual);
    // Stays at or below the requested size, as each packet was limited to the remainder, so the
    // subtraction in the minimum above cannot wrap.
    total += actual;
    putDescriptor(reply, index, descriptor);
  }
  UsbipRetSubmit header = replyHeader(request);
  header.status = ack.status;
  header.actualLength = static_cast<std::int32_t>(total);
  header.startFrame = static_cast<std::int32_t>(ack.startFrame);
  header.numberOfPackets = static_cast<std::int32_t>(count);
  header.errorCount = static_cast<std::int32_t>(ack.errorCount);
  reply.header = writeUsbipRetSubmit(header);
  return reply;
}

}  // namespace

// Also serves as the plain reply without data: the clear-halt case passes the hub's status here,
// success included.
UsbipReply buildUsbipFailureReply(const PendingRequest& request, std::int32_t status) {
  UsbipReply reply;
  UsbipRetSubmit header = replyHeader(request);
  header.status = status;
  const std::size_t count = packetCount(request);
  if (count > 0) {
    reply.kind = UsbipReplyKind::Iso;
    header.numberOfPackets = static_cast<std::int32_t>(count);
    reply.packetDescriptors.resize(count * kUsbipIsoDescriptorSize);
    for (std::size_t index = 0; index < count; ++index) {
      UsbipIsoDescriptor descriptor = savedDescriptor(request, index);
      // Offset and length stay as the kernel sent them; only the count and status change, the same
      // for every packet.
      descriptor.actualLength = 0;
      descriptor.status = status;
      putDescriptor(reply, index, descriptor);
    }
  }
  reply.header = writeUsbipRetSubmit(header);
  return reply;
}

std::optional<UsbipReply> buildUsbipReply(const PendingRequest& request,
                                          const std::uint8_t* message) {
  const std::uint32_t direction = request.header.basic.direction;
  const std::uint8_t type = messageType(message);
  const bool transferType =
      type == MSG_BULK_INT_ACK || type == MSG_CTRL_ACK || type == MSG_CLEAR_HALT_ACK;
  // The kernel reads packet descriptors after every reply to an isochronous request.
  if (transferType && packetCount(request) > 0) {
    // This reply includes a descriptor for each packet, which transferReply would leave out.
    return buildUsbipFailureReply(request, kUsbipProtocolError);
  }
  switch (type) {
    case MSG_BULK_INT_ACK: {
      const auto ack = readBulkIntAck(message, direction);
      if (!ack) return buildUsbipFailureReply(request, kUsbipProtocolError);
      return transferReply(request, ack->status, ack->actualLength, ack->inData);
    }
    case MSG_CTRL_ACK: {
      const auto ack = readControlAck(message, direction);
      if (!ack) return buildUsbipFailureReply(request, kUsbipProtocolError);
      UsbipReply reply = transferReply(request, ack->status, ack->actualLength, ack->inData);
      if (ack->status == 0 && isSetConfiguration(request.header)) {
        // Offset 2 is wValue, the configuration number. It is set only once the device has
        // accepted the request with status 0.
        reply.acceptedConfiguration = usbipSetupWord(request.header, 2);
      }
      return reply;
    }
    case MSG_CLEAR_HALT_ACK: {
      const auto status = readClearHaltAck(message);
      UsbipReply reply = buildUsbipFailureReply(request, status ? *status : kUsbipProtocolError);
      // Set after the builder returns. The request has no packets here, since the check above has
      // already turned those away, so no Iso kind is overwritten.
      reply.kind = UsbipReplyKind::ClearHalt;
      return reply;
    }
    case MSG_ISO_ACK: {
      // The IN bytes are checked packet by packet, where each one lies.
      const auto ack = readIsoAck(message, static_cast<std::uint32_t>(packetCount(request)),
                                  USBIP_DIR_OUT);
      // Empty when the payload cannot hold the fixed fields and one entry for each saved packet.
      if (!ack) return buildUsbipFailureReply(request, kUsbipProtocolError);
      return isoReply(request, message, *ack);
    }
    default:
      // Other message types do not complete a transfer, so the caller gets no reply to send.
      return std::nullopt;
  }
}
