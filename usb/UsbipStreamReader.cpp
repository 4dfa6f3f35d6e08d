#include "UsbipStreamReader.h"

#include <sys/socket.h>
#include <wx/log.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// The kernel's side never sends more than this in one request: larger requests could not
// travel to a hub in one message anyway, and a hostile length must not size an allocation.
constexpr std::int32_t kLargestTransfer = 0x2001000;
constexpr std::int32_t kMostPackets = 1024;

// What follows the header: the OUT data, then the packet descriptors. Only for a submit
// whose sizes were checked.
std::size_t bodySize(const UsbipCmdSubmit& submit) {
  return usbipOutDataSize(submit) +
         static_cast<std::size_t>(submit.numberOfPackets) * kUsbipIsoDescriptorSize;
}

// The failure text of a read that stopped after `bodyRead` bytes of this request's body.
const char* failedBodyReadText(const UsbipCmdSubmit& submit, std::size_t bodyRead) {
  if (bodyRead < usbipOutDataSize(submit)) {
    return submit.numberOfPackets != 0
               ? "Receive submit usbip (iso out) data failed, error %lu (%s)"
               : "Receive submit usbip out data failed, error %lu (%s)";
  }
  return "Receive submit usbip (iso in packet setup) data failed, error %lu (%s)";
}

}  // namespace

UsbipStreamReader::UsbipStreamReader(UsbipRequestSink& requestSink,
                                     std::shared_ptr<DeviceSocket> socket)
    : sink(requestSink),
      device(std::move(socket)),
      chunk(std::make_unique<std::uint8_t[]>(kChunkSize)) {}

bool UsbipStreamReader::readAvailable() {
  for (std::size_t taken = 0; taken < kTurnBytes;) {
    std::uint8_t* into = nullptr;
    std::size_t room = 0;
    if (readingLargeBody) {
      into = largeBody.data() + largeBodyFilled;
      room = largeBody.size() - largeBodyFilled;
    } else {
      // Only the start of one request is left over, shorter than the chunk: moved to the
      // front, it leaves room behind it.
      std::memmove(chunk.get(), chunk.get() + chunkBegin, chunkEnd - chunkBegin);
      chunkEnd -= chunkBegin;
      chunkBegin = 0;
      into = chunk.get() + chunkEnd;
      room = kChunkSize - chunkEnd;
    }
    // Not waiting is a flag of this call only: the descriptor stays blocking for the replies
    // other threads write, whose bound is the socket's send timeout.
    const ssize_t got = ::recv(device->descriptor(), into, room, MSG_DONTWAIT);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      const int error = errno;
      wxLogError(failedReadText(), static_cast<unsigned long>(error), std::strerror(error));
      return false;
    }
    // A clean end, also in the middle of a request, is how a device's stream ends.
    if (got == 0) return false;
    taken += static_cast<std::size_t>(got);
    // Less than there was room for: the socket held no more, and asking again would only
    // hear so. Whatever comes meanwhile makes it ready again for the next turn.
    const bool drained = static_cast<std::size_t>(got) < room;
    if (!readingLargeBody) {
      chunkEnd += static_cast<std::size_t>(got);
      if (!handOnChunk()) return false;
    } else {
      largeBodyFilled += static_cast<std::size_t>(got);
      if (largeBodyFilled == largeBody.size()) {
        readingLargeBody = false;
        const bool forwarded = forwardSubmit(largeSubmit, largeBody.data());
        largeBody = {};
        if (!forwarded) return false;
      }
    }
    if (drained) return true;
  }
  // The rest waits for the next turn, after the other ready devices had theirs.
  return true;
}

bool UsbipStreamReader::handOnChunk() {
  while (!readingLargeBody && chunkEnd - chunkBegin >= kUsbipHeaderSize) {
    const std::uint8_t* header = chunk.get() + chunkBegin;
    const UsbipHeaderBasic basic = readUsbipBasic(header);
    if (basic.command == USBIP_CMD_SUBMIT) {
      const Parsed parsed = parseSubmit();
      if (parsed != Parsed::HandedOn) return parsed == Parsed::NeedMore;
      continue;
    }
    chunkBegin += kUsbipHeaderSize;
    if (basic.command != USBIP_CMD_UNLINK) {
      wxLogError("Unknown usbip header.base.command %u ", basic.command);
    } else if (!sink.translateUnlinkSubmitToQuelmar(readUsbipCmdUnlink(header), device)) {
      wxLogError("UnlinkSubmit cmd %u ep %02x dir %u failed, exiting thread for socket %d!",
                 basic.command, basic.ep, basic.direction, device->descriptor());
      return false;
    }
  }
  return true;
}

UsbipStreamReader::Parsed UsbipStreamReader::parseSubmit() {
  const std::uint8_t* header = chunk.get() + chunkBegin;
  const UsbipCmdSubmit submit = readUsbipCmdSubmit(header);
  if (submit.numberOfPackets < 0 || submit.numberOfPackets > kMostPackets ||
      submit.transferBufferLength < 0 || submit.transferBufferLength > kLargestTransfer) {
    wxLogError("usbip request seqnum %u with %d packets and %d bytes refused, closing socket %d",
               submit.basic.seqnum, submit.numberOfPackets, submit.transferBufferLength,
               device->descriptor());
    return Parsed::Ended;
  }
  const std::size_t body = bodySize(submit);
  const std::uint8_t* bodyStart = header + kUsbipHeaderSize;
  const std::size_t bodyRead = chunkEnd - chunkBegin - kUsbipHeaderSize;
  if (kUsbipHeaderSize + body > kChunkSize) {
    // What has come of the body moves to an allocation of its own; the rest is read there.
    largeSubmit = submit;
    largeBody.assign(bodyStart, bodyStart + bodyRead);
    largeBody.resize(body);
    largeBodyFilled = bodyRead;
    readingLargeBody = true;
    chunkBegin = chunkEnd;
    return Parsed::NeedMore;
  }
  if (bodyRead < body) return Parsed::NeedMore;
  chunkBegin += kUsbipHeaderSize + body;
  return forwardSubmit(submit, bodyStart) ? Parsed::HandedOn : Parsed::Ended;
}

bool UsbipStreamReader::forwardSubmit(const UsbipCmdSubmit& submit, const std::uint8_t* body) {
  lastDevice = submit.basic.devid;
  smallInARow =
      usbipOutDataSize(submit) > kSmallOutData ? 0 : std::min(smallInARow + 1, kCountedSmall);
  const bool outData = usbipOutDataSize(submit) > 0;
  const bool iso = submit.numberOfPackets != 0;
  if (sink.translateCmdSubmitToQuelmar(submit, outData ? body : nullptr,
                                       iso ? body + usbipOutDataSize(submit) : nullptr, device)) {
    return true;
  }
  const char* failed =
      iso       ? "CmdSubmitISO cmd %u ep %02x dir %u failed, exiting thread for socket %d!"
      : outData ? "CmdSubmitOUT cmd %u ep %02x dir %u failed, exiting thread for socket %d!"
                : "CmdSubmitNP cmd %u ep %02x dir %u failed, exiting thread for socket %d!";
  wxLogError(failed, submit.basic.command, submit.basic.ep, submit.basic.direction,
             device->descriptor());
  return false;
}

const char* UsbipStreamReader::failedReadText() const {
  if (readingLargeBody) return failedBodyReadText(largeSubmit, largeBodyFilled);
  const std::size_t read = chunkEnd - chunkBegin;
  if (read < kUsbipHeaderSize) return "Receive usbip header failed, error %lu (%s)";
  // Whole requests were handed on: what is left is a submit waiting for its body.
  return failedBodyReadText(readUsbipCmdSubmit(chunk.get() + chunkBegin), read - kUsbipHeaderSize);
}
