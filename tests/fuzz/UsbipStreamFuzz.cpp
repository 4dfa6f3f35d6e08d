// Feeds an arbitrary usbip stream, cut into pieces of arbitrary size, through a real socket to
// the listener's stream reader: whatever it hands on must lie within the bytes sent, be
// readable whole, and the stream must end once the sender closes.
//
// Input: the piece size (1 byte, 1 to 128), then the stream as the kernel would send it.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "usb/UsbipStreamReader.h"

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

// Counts what it is handed, touching every byte, so that a pointer past the bytes read shows.
class CountingSink : public UsbipRequestSink {
 public:
  bool translateCmdSubmitToQuelmar(const UsbipCmdSubmit& header, const std::uint8_t* outData,
                                   const std::uint8_t* packetDescriptors,
                                   const std::shared_ptr<DeviceSocket>&) override {
    check(header.transferBufferLength >= 0 && header.numberOfPackets >= 0);
    handedOn += kUsbipHeaderSize;
    if (outData) handedOn += touch(outData, static_cast<std::size_t>(header.transferBufferLength));
    if (packetDescriptors) {
      handedOn += touch(packetDescriptors,
                        static_cast<std::size_t>(header.numberOfPackets) * kUsbipIsoDescriptorSize);
    }
    return true;
  }
  bool translateUnlinkSubmitToQuelmar(const UsbipCmdUnlink&,
                                      const std::shared_ptr<DeviceSocket>&) override {
    handedOn += kUsbipHeaderSize;
    return true;
  }
  void streamEnded(const DeviceSocket&) override {}

  std::size_t handedOn = 0;
  std::uint8_t sum = 0;

 private:
  std::size_t touch(const std::uint8_t* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) sum = static_cast<std::uint8_t>(sum + bytes[i]);
    return size;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // More than a socket's buffer would block the single thread that writes and reads.
  if (size < 1 || size > 65536) return 0;
  const std::size_t piece = data[0] % 128 + 1;
  int ends[2];
  check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0);
  CountingSink sink;
  UsbipStreamReader reader(sink, std::make_shared<DeviceSocket>(ends[1], false));
  bool open = true;
  std::size_t sent = 0;
  for (std::size_t at = 1; at < size && open; at += piece) {
    const std::size_t length = std::min(piece, size - at);
    check(::write(ends[0], data + at, length) == static_cast<ssize_t>(length));
    sent += length;
    open = reader.readAvailable();
    check(sink.handedOn <= sent);
  }
  ::shutdown(ends[0], SHUT_WR);
  if (open) check(!reader.readAvailable());
  check(sink.handedOn <= sent);
  ::close(ends[0]);
  return 0;
}
