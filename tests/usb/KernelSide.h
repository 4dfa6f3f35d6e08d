#pragma once
// The kernel's side of a device's usbip stream, for tests that stand in for vhci_hcd: the
// commands it writes and the replies it reads, all fields big-endian.
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "usb/BigEndian.h"
#include "usb/UsbipListener.h"
#include "usb/UsbipWire.h"

namespace kernelside {

struct Submit {
  std::uint32_t seqnum = 1;
  std::uint32_t devid = 4;
  std::uint32_t direction = USBIP_DIR_IN;
  std::uint32_t ep = 0;
  std::int32_t length = 0;
  std::int32_t packets = 0;
  std::array<std::uint8_t, 8> setup{};
};

inline std::vector<std::uint8_t> submit(const Submit& fields) {
  std::vector<std::uint8_t> bytes(kUsbipHeaderSize);
  be::put32(bytes.data(), USBIP_CMD_SUBMIT);
  be::put32(bytes.data() + 4, fields.seqnum);
  be::put32(bytes.data() + 8, fields.devid);
  be::put32(bytes.data() + 12, fields.direction);
  be::put32(bytes.data() + 16, fields.ep);
  be::put32(bytes.data() + 24, static_cast<std::uint32_t>(fields.length));
  be::put32(bytes.data() + 32, static_cast<std::uint32_t>(fields.packets));
  std::copy(fields.setup.begin(), fields.setup.end(), bytes.begin() + 40);
  return bytes;
}

inline std::vector<std::uint8_t> unlink(std::uint32_t seqnum, std::uint32_t devid,
                                        std::uint32_t unlinkSeqnum) {
  std::vector<std::uint8_t> bytes(kUsbipHeaderSize);
  be::put32(bytes.data(), USBIP_CMD_UNLINK);
  be::put32(bytes.data() + 4, seqnum);
  be::put32(bytes.data() + 8, devid);
  be::put32(bytes.data() + 20, unlinkSeqnum);
  return bytes;
}

// A connection to the driver's usbip listener, as the controller holds one per device.
inline int connectToListener() {
  const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  socklen_t length = 0;
  const sockaddr_un address = UsbipListener::address(length);
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    ::close(socket);
    return -1;
  }
  timeval bound{10, 0};
  ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  return socket;
}

inline bool sendAll(int socket, const std::vector<std::uint8_t>& bytes) {
  return ::write(socket, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

inline bool readExactly(int socket, std::uint8_t* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(socket, buffer + done, size - done);
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

struct Reply {
  std::uint32_t command = 0;
  std::uint32_t seqnum = 0;
  std::int32_t status = 0;
  std::int32_t actualLength = 0;
  std::vector<std::uint8_t> data;
};

// The next reply's header, and its IN data when `inData` says the request was IN; none when
// nothing came within the socket's receive bound.
inline std::optional<Reply> readReply(int socket, bool inData) {
  std::array<std::uint8_t, kUsbipHeaderSize> header{};
  if (!readExactly(socket, header.data(), header.size())) return std::nullopt;
  Reply reply;
  reply.command = be::get32(header.data());
  reply.seqnum = be::get32(header.data() + 4);
  reply.status = be::getSigned32(header.data() + 20);
  reply.actualLength = be::getSigned32(header.data() + 24);
  if (inData && reply.command == USBIP_RET_SUBMIT && reply.actualLength > 0) {
    reply.data.resize(static_cast<std::size_t>(reply.actualLength));
    if (!readExactly(socket, reply.data.data(), reply.data.size())) return std::nullopt;
  }
  return reply;
}

}  // namespace kernelside
