// The usbip relay of the Linux client driver: the kernel's requests become hub transfer
// messages (the usbip listener's reader thread), and the hubs' acknowledgements become the kernel's
// replies (the links' receive threads).
#include <wx/log.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "LinkDeviceSet.h"
#include "LinuxClientDriver.h"
#include "TransferRequests.h"

namespace {

constexpr std::uint8_t kClearFeatureRequestType = 0x02;  // host to device, standard, endpoint
constexpr std::uint8_t kClearFeature = 1;
constexpr std::uint8_t kSetAddressRequestType = 0x00;
constexpr std::uint8_t kSetAddress = 5;
constexpr std::int32_t kUnlinked = -104;  // -ECONNRESET

// The write-failure texts of one kind of reply: header, data and packet descriptors, each
// failed and cut short.
struct ReplyTexts {
  const char* header[2];
  const char* data[2];
  const char* descriptors[2];
};

const ReplyTexts& textsFor(UsbipReplyKind kind) {
  static const ReplyTexts transfer{
      {"Send RET_SUBMIT to vhci_hcd failed, error %lu (%s)",
       "Partial RET_SUBMIT sent to vhci_hcd, error %lu (%s)"},
      {"Failed to send retSubmit IN data, error %lu (%s)",
       "Failed to send entire retSubmit IN data, error %lu (%s)"},
      {nullptr, nullptr}};
  static const ReplyTexts clearHalt{
      {"Send RET_SUBMIT (CLEAR_HALT ACK) to vhci_hcd failed, error %lu (%s)",
       "Partial RET_SUBMIT (CLEAR HALT ACK) sent to vhci_hcd, error %lu (%s)"},
      {nullptr, nullptr},
      {nullptr, nullptr}};
  static const ReplyTexts iso{
      {"Send RET_SUBMIT (ISO_ACK) to vhci_hcd failed, error %lu (%s)",
       "Partial RET_SUBMIT (ISO_ACK) sent to vhci_hcd, error %lu (%s)"},
      {"Send RET_SUBMIT (ISO_ACK data) to vhci_hcd failed, error %lu (%s)",
       "Partial RET_SUBMIT (ISO_ACK data) sent to vhci_hcd, error %lu (%s)"},
      {"Send RET_SUBMIT (ISO_ACK packets) to vhci_hcd failed, error %lu (%s)",
       "Partial RET_SUBMIT (ISO_ACK packets) sent to vhci_hcd, error %lu (%s)"}};
  switch (kind) {
    case UsbipReplyKind::ClearHalt:
      return clearHalt;
    case UsbipReplyKind::Iso:
      return iso;
    case UsbipReplyKind::Transfer:
      break;
  }
  return transfer;
}

// A write that failed outright is not worth a line when the device's socket is simply gone.
void logWriteFailure(const char* const texts[2], bool failedOutright, int error) {
  if (failedOutright && (error == EBADF || error == EPIPE)) return;
  const char* text = texts[failedOutright ? 0 : 1];
  if (text) wxLogError(text, static_cast<unsigned long>(error), std::strerror(error));
}

iovec piece(const void* bytes, std::size_t size) {
  return iovec{const_cast<void*>(bytes), size};
}

// The record of a request: its header, a copy of its packet descriptors, its socket.
PendingRequest pendingRequestFor(const UsbipCmdSubmit& header, const std::uint8_t* packetDescriptors,
                                 const std::shared_ptr<DeviceSocket>& socket) {
  PendingRequest request{header, {}, socket};
  if (packetDescriptors) {
    request.packetDescriptors.assign(
        packetDescriptors,
        packetDescriptors + static_cast<std::size_t>(header.numberOfPackets) * kUsbipIsoDescriptorSize);
  }
  return request;
}

}  // namespace

bool LinuxClientDriver::translateCmdSubmitToQuelmar(const UsbipCmdSubmit& header,
                                                    const std::uint8_t* outData,
                                                    const std::uint8_t* packetDescriptors,
                                                    const std::shared_ptr<DeviceSocket>& socket) {
  const UsbipHeaderBasic& basic = header.basic;
  const std::uint8_t type = lookupEndpointType(basic.devid, basic.direction, basic.ep);
  const CompressedAddressSlot device = lookupCompressedAddress(basic.devid & 0xFF);
  switch (type) {
    case PIPE_CONTROL:
      return translateUSBIPCtrlRequestToQuelmar(header, device, outData, socket);
    case PIPE_ISOCHRONOUS:
      forwardRequest(buildIsoRequest(header, device.address, packetDescriptors, outData), device,
                     pendingRequestFor(header, packetDescriptors, socket));
      return true;
    case PIPE_INTERRUPT:
    case PIPE_BULK:
      forwardRequest(buildBulkIntRequest(header, device.address, type, outData), device,
                     pendingRequestFor(header, nullptr, socket));
      return true;
    default:
      break;
  }
  wxLogMessage("Unknown endpoint type for device %u, ep %u!", basic.devid, basic.ep);
  // Unanswered, the kernel would wait for this request for ever.
  const auto unknown = pendingRequestFor(header, packetDescriptors, socket);
  writeReply(unknown, buildUsbipFailureReply(unknown, kUsbipNoDevice));
  return true;
}

bool LinuxClientDriver::translateUSBIPCtrlRequestToQuelmar(
    const UsbipCmdSubmit& header, const CompressedAddressSlot& device, const std::uint8_t* outData,
    const std::shared_ptr<DeviceSocket>& socket) {
  const std::uint8_t requestType = header.setup[0];
  const std::uint8_t request = header.setup[1];
  if (requestType == kClearFeatureRequestType && request == kClearFeature &&
      usbipSetupWord(header, 2) == 0) {
    forwardRequest(buildClearHaltRequest(header, device.address), device,
                   pendingRequestFor(header, nullptr, socket));
    return true;
  }
  if (requestType == kSetAddressRequestType && request == kSetAddress) {
    // The hub has addressed the device long ago; the kernel only needs to hear it worked.
    UsbipRetSubmit reply;
    reply.basic = header.basic;
    reply.basic.command = USBIP_RET_SUBMIT;
    const UsbipHeaderBytes bytes = writeUsbipRetSubmit(reply);
    const DeviceSocket::WriteOutcome outcome = socket->write({piece(bytes.data(), bytes.size())});
    if (outcome.error == 0) return true;
    wxLogError(outcome.written == 0
                   ? "Sending manual ret_submit for SET_ADDRESS, error %lu (%s)"
                   : "Sending entire manual ret_submit for SET_ADDRESS, error %lu (%s)",
               static_cast<unsigned long>(outcome.error), std::strerror(outcome.error));
    return false;
  }
  forwardRequest(buildControlRequest(header, device.address, outData), device,
                 pendingRequestFor(header, nullptr, socket));
  return true;
}

void LinuxClientDriver::forwardRequest(MessageBuffer message, const CompressedAddressSlot& device,
                                       PendingRequest request) {
  const PendingKey key{device.connectionId, device.address, request.header.basic.seqnum};
  // In the table before the hub can see the request, so that its acknowledgement finds it.
  pendingRequests.insert(key, std::move(request));
  if (message && handleDriverRxMsg(std::move(message), device.connectionId)) return;
  if (auto unrouted = pendingRequests.take(key)) {
    writeReply(*unrouted, buildUsbipFailureReply(*unrouted, kUsbipNoDevice));
  }
}

bool LinuxClientDriver::translateUnlinkSubmitToQuelmar(
    const UsbipCmdUnlink& header, const std::shared_ptr<DeviceSocket>& socket) {
  const CompressedAddressSlot device = lookupCompressedAddress(header.basic.devid & 0xFF);
  // Without a record the request's reply is already on its way, and an answer here could
  // overtake it.
  const std::optional<PendingRequest> cancelled =
      pendingRequests.take({device.connectionId, device.address, header.unlinkSeqnum});
  if (!cancelled) return true;
  const UsbipHeaderBasic& request = cancelled->header.basic;
  handleDriverRxMsg(
      buildUnlinkRequest(device.address, hubEndpointAddress(request.direction, request.ep)),
      device.connectionId);
  UsbipRetUnlink reply;
  reply.basic = header.basic;
  reply.basic.command = USBIP_RET_UNLINK;
  reply.basic.direction = request.direction;
  reply.basic.ep = request.ep;
  reply.status = kUnlinked;
  const UsbipHeaderBytes bytes = writeUsbipRetUnlink(reply);
  const DeviceSocket::WriteOutcome outcome = socket->write({piece(bytes.data(), bytes.size())});
  if (outcome.error != 0) {
    const char* const texts[2] = {"Send manual RET_UNLINK to vhci_hcd (second) failed, error %lu (%s)",
                                  "Partial manual RET_UNLINK sent to vhci_hcd, error %lu (%s)"};
    logWriteFailure(texts, outcome.written == 0, outcome.error);
  }
  return true;
}

void LinuxClientDriver::streamEnded(const DeviceSocket& socket) {
  pendingRequests.dropSocket(socket);
}

std::optional<std::uint16_t> LinuxClientDriver::linkOfDevice(std::uint32_t devid) {
  const std::uint16_t connectionId = lookupCompressedAddress(devid & 0xFF).connectionId;
  // Connections are numbered from 1: 0 is a slot no device holds.
  if (connectionId == 0) return std::nullopt;
  return connectionId;
}

std::unique_ptr<LinkDeviceSockets> LinuxClientDriver::serveDevicesOnLink(std::uint16_t connectionId) {
  // Made before this driver was published and let go after every link has ended.
  if (!listener) return nullptr;
  return std::make_unique<LinkDeviceSet>(*listener, connectionId);
}

// The replies of one read from a link go out together: those of one device in one write, in
// the order their acknowledgements came, so that a busy device costs one system call (and its
// kernel end one wake-up) for many replies.
void LinuxClientDriver::completeTransfers(std::vector<MessageBuffer>& completions, std::uint16_t connectionId) {
  std::vector<Answer> answers;
  answers.reserve(completions.size());
  for (const MessageBuffer& message : completions) {
    if (!message) continue;
    if (std::optional<Answer> answer = answerTo(message.get(), connectionId)) answers.push_back(std::move(*answer));
  }
  // Grouped by socket, each group in arrival order; a link serves few devices.
  std::vector<std::pair<DeviceSocket*, std::vector<const UsbipReply*>>> bySocket;
  for (const Answer& answer : answers) {
    DeviceSocket* socket = answer.request.socket.get();
    auto group = std::find_if(bySocket.begin(), bySocket.end(), [socket](const auto& entry) { return entry.first == socket; });
    if (group == bySocket.end()) group = bySocket.insert(bySocket.end(), {socket, {}});
    group->second.push_back(&answer.reply);
  }
  for (const auto& [socket, replies] : bySocket) writeReplies(*socket, replies);
}

void LinuxClientDriver::translateToUSBIP(const std::uint8_t* message, std::uint16_t connectionId) {
  if (const std::optional<Answer> answer = answerTo(message, connectionId)) {
    writeReplies(*answer->request.socket, {&answer->reply});
  }
}

std::optional<LinuxClientDriver::Answer> LinuxClientDriver::answerTo(const std::uint8_t* message,
                                                                    std::uint16_t connectionId) {
  const std::uint8_t type = messageType(message);
  if (!isTransferCompletion(type)) {
    // Looked at before the record is taken: the request's own acknowledgement may still come.
    wxLogError("Unexpected msg->type %u response to usbip request", static_cast<unsigned>(type));
    return std::nullopt;
  }
  // This client sends every request with requestTagHigh 0.
  if (le::get32(message + hubheader::kRequestTagHigh) != 0) return std::nullopt;
  const std::uint32_t address = messageAddress(message);
  std::optional<PendingRequest> request = pendingRequests.take({connectionId, address, messageRequestTag(message)});
  if (!request) return std::nullopt;
  std::optional<UsbipReply> reply = buildUsbipReply(*request, message);
  if (!reply) return std::nullopt;
  if (reply->acceptedConfiguration) {
    setDeviceConfiguration(address, connectionId, *reply->acceptedConfiguration);
  }
  return Answer{std::move(*request), std::move(*reply)};
}

void LinuxClientDriver::writeReply(const PendingRequest& request, const UsbipReply& reply) {
  writeReplies(*request.socket, {&reply});
}

void LinuxClientDriver::writeReplies(DeviceSocket& socket, const std::vector<const UsbipReply*>& replies) {
  std::vector<iovec> parts;
  for (const UsbipReply* reply : replies) appendReplyParts(*reply, parts);
  const DeviceSocket::WriteOutcome outcome = socket.write(std::move(parts));
  if (outcome.error == 0) return;
  // The reply the write stopped in says what failed; those after it never started, and the
  // stream is broken for them too.
  std::size_t before = 0;
  for (const UsbipReply* reply : replies) {
    const std::size_t size = replySize(*reply);
    if (outcome.written < before + size) {
      logReplyFailure(*reply, outcome.written - before, outcome.error);
      return;
    }
    before += size;
  }
}

std::size_t LinuxClientDriver::replySize(const UsbipReply& reply) {
  std::size_t size = reply.header.size() + reply.packetDescriptors.size();
  for (const UsbipReplyPiece& data : reply.inData) size += data.size;
  return size;
}

void LinuxClientDriver::appendReplyParts(const UsbipReply& reply, std::vector<iovec>& parts) {
  parts.push_back(piece(reply.header.data(), reply.header.size()));
  for (const UsbipReplyPiece& data : reply.inData) parts.push_back(piece(data.bytes, data.size));
  parts.push_back(piece(reply.packetDescriptors.data(), reply.packetDescriptors.size()));
}

void LinuxClientDriver::logReplyFailure(const UsbipReply& reply, std::size_t written, int error) {
  // Which part the write stopped in, and whether it stopped at its start.
  const ReplyTexts& texts = textsFor(reply.kind);
  const std::size_t dataEnd = replySize(reply) - reply.packetDescriptors.size();
  if (written < kUsbipHeaderSize) {
    logWriteFailure(texts.header, written == 0, error);
  } else if (written < dataEnd) {
    logWriteFailure(texts.data, written == kUsbipHeaderSize, error);
  } else {
    logWriteFailure(texts.descriptors, written == dataEnd, error);
  }
}
