#include "bench/DirectPath.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

#include "bench/LoopbackSocket.h"
#include "hub/HubReplies.h"
#include "hub/HubRequests.h"
#include "hub/LoginMessages.h"
#include "hub/Transport.h"
#include "testbed/hubsim/SimThreadName.h"
#include "usb/PipeType.h"
#include "usb/TransferAcks.h"
#include "usb/TransferRequests.h"
#include "usb/UsbipWire.h"

namespace {

// Given both to the frame reader and to the login message, so that the hub is told the same size
// as the reader is built with.
constexpr std::uint32_t kMaxMessageSize = 0x900000;
constexpr auto kStepLimit = std::chrono::seconds(10);
// Bus 13 device 1: no number the relay's own ports would use.
constexpr std::uint32_t kDevid = 13u << 16 | 1u;
constexpr unsigned kUsbipHighSpeed = 3;
constexpr unsigned kUsbipSuperSpeed = 5;

// A stream socket may deliver fewer bytes than asked for, hence the loop. End of stream and errors
// both give false; a count of 0 gives true without touching the socket, which relayOne relies on
// for IN requests.
bool readAll(int socket, std::uint8_t* bytes, std::size_t count) {
  for (std::size_t done = 0; done < count;) {
    const ssize_t got = ::read(socket, bytes + done, count - done);
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

bool writeAll(int socket, const std::uint8_t* bytes, std::size_t count) {
  for (std::size_t done = 0; done < count;) {
    const ssize_t put = ::write(socket, bytes + done, count - done);
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace

DirectPath::DirectPath(VhciSimulator& controllerToUse, std::uint16_t hubPort,
                       std::uint32_t hubAddress)
    : controller(controllerToUse),
      address(hubAddress),
      context(SSL_CTX_new(TLS_client_method())),
      link(connectToLoopback(hubPort)),
      frames(kMaxMessageSize) {
  if (!context || !link.valid()) throw std::runtime_error("direct path: no link to the hub");
  session.reset(SSL_new(context.get()));
  if (!session || SSL_set_fd(session.get(), link.get()) != 1 || SSL_connect(session.get()) != 1) {
    throw std::runtime_error("direct path: the TLS handshake failed");
  }
  logIn();
  attach();
  // Started last: when a constructor throws, the destructor and its join do not run, and
  // destroying a thread that is still joinable would terminate the program.
  pumping = std::thread(&DirectPath::pump, this);
}

DirectPath::~DirectPath() {
  // The pump may be blocked on either socket, waiting for a usbip request or for the hub's
  // acknowledgement, so both are shut down before the join, which could otherwise wait without
  // end.
  controller.detach(controllerPort);
  ::shutdown(usbip->get(), SHUT_RDWR);
  ::shutdown(link.get(), SHUT_RDWR);
  pumping.join();
}

void DirectPath::logIn() {
  // The chain stops at the first step that fails. The ping goes out before the wait for the login
  // acknowledgement, and login done only after it.
  const bool loggedIn = send(buildLogin("bench-direct", "bench", kMaxMessageSize)) &&
                        send(buildServerPing()) && !await(MSG_SERVER_LOGIN_ACK).empty() &&
                        send(buildLoginDone());
  if (!loggedIn) throw std::runtime_error("direct path: the hub did not take the login");
  const std::vector<std::uint8_t> bound =
      send(buildDeviceBind(address)) ? await(MSG_DEVICE_BIND_ACK) : std::vector<std::uint8_t>{};
  const auto ack = bound.empty() ? std::nullopt : decodeDeviceBindAck(bound.data());
  if (!ack || ack->result != BIND_RESULT_OK) {
    throw std::runtime_error("direct path: the hub did not bind device " + std::to_string(address));
  }
}

void DirectPath::attach() {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    throw std::runtime_error("direct path: no socket pair");
  }
  usbip.emplace(pair[0]);
  const SimFd handedOver(pair[1]);
  // Stays 0 when no port is free, which the check before the write turns into a failure.
  unsigned speed = 0;
  for (const VhciPort& candidate : controller.ports()) {
    if (candidate.used) continue;
    controllerPort = candidate.port;
    speed = candidate.hub == "ss" ? kUsbipSuperSpeed : kUsbipHighSpeed;
    break;
  }
  // The stand-in copies the socket out of this thread during the write, as the kernel does.
  const std::string line = std::to_string(controllerPort) + " " +
                           std::to_string(handedOver.get()) + " " + std::to_string(kDevid) + " " +
                           std::to_string(speed);
  // For port 0, descriptor 9 and a high-speed port the line reads "0 9 851969 3", where 851969 is
  // 13 * 65536 + 1. It has to go out in a single write, and a short one counts as refused.
  const SimFd file(::open((controller.controllerDirectory() + "/attach").c_str(),
                          O_WRONLY | O_CLOEXEC));
  if (speed == 0 || !file.valid() ||
      ::write(file.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    throw std::runtime_error("direct path: the stand-in refused attach \"" + line +
                             "\": " + std::strerror(errno));
  }
}

bool DirectPath::send(const MessageBuffer& message) {
  // Raw, as the product frames every message up to its compression limit, the 64-byte
  // transfers among them; a hub takes a raw frame of any size.
  const auto total = static_cast<std::uint32_t>(messageTotalSize(message.get()));
  std::vector<std::uint8_t> frame(kFrameHeaderSize + total);
  // The first header word is zero for a raw frame; the second is the length of the message alone,
  // without the header.
  le::put32(frame.data(), 0);
  le::put32(frame.data() + 4, total);
  std::memcpy(frame.data() + kFrameHeaderSize, message.get(), total);
  return SSL_write(session.get(), frame.data(), static_cast<int>(frame.size())) ==
         static_cast<int>(frame.size());
}

// Frames already buffered are looked through before the next SSL_read, because one read can bring
// several messages and a further read could block for one that is already here. Messages of other
// types are dropped, so the caller must wait for them in the order they arrive.
std::vector<std::uint8_t> DirectPath::await(std::uint8_t type) {
  const auto deadline = std::chrono::steady_clock::now() + kStepLimit;
  std::uint8_t chunk[16384];
  while (std::chrono::steady_clock::now() < deadline) {
    while (auto frame = frames.next()) {
      if (!frame->error.empty()) return {};
      if (messageType(frame->message.data()) == type) return std::move(frame->message);
    }
    const int got = SSL_read(session.get(), chunk, sizeof chunk);
    if (got <= 0) return {};
    frames.append(chunk, static_cast<std::size_t>(got));
  }
  return {};
}

void DirectPath::pump() {
  nameTestBedThread("tb-direct-path");
  while (relayOne()) {
  }
  // The stand-in then sees the device go, and a waiting request fails at once.
  ::shutdown(usbip->get(), SHUT_RDWR);
}

// Handles one request from header to reply before the next is read, so replies keep the order of
// the requests. False ends the pump.
bool DirectPath::relayOne() {
  std::uint8_t header[kUsbipHeaderSize];
  if (!readAll(usbip->get(), header, sizeof header)) return false;
  const UsbipCmdSubmit submit = readUsbipCmdSubmit(header);
  // The negative length has to be refused before the cast below, where -1 would become an enormous
  // size. Endpoint 0 (control transfers) and requests with a packet count are not carried.
  if (submit.basic.command != USBIP_CMD_SUBMIT || submit.numberOfPackets != 0 ||
      submit.transferBufferLength < 0 || submit.basic.ep == 0) {
    return false;
  }
  const auto length = static_cast<std::size_t>(submit.transferBufferLength);
  // OUT data follows the header on the socket; an IN request has none, so the buffer stays empty
  // and the read below takes nothing.
  std::vector<std::uint8_t> outData(submit.basic.direction == USBIP_DIR_OUT ? length : 0);
  if (!readAll(usbip->get(), outData.data(), outData.size())) return false;
  if (!send(buildBulkIntRequest(submit, address, PIPE_BULK, outData.data()))) return false;
  const std::vector<std::uint8_t> message = await(MSG_BULK_INT_ACK);
  const auto ack = message.empty() ? std::nullopt
                                   : readBulkIntAck(message.data(), submit.basic.direction);
  if (!ack) return false;
  UsbipRetSubmit reply;
  reply.basic = submit.basic;
  reply.basic.command = USBIP_RET_SUBMIT;
  reply.status = ack->status;
  // Limits the count to what was asked: an acknowledgement of 600 bytes for a request of 512 is
  // reported as 512. The copy of the IN data below uses the same figure, so header and data agree.
  reply.actualLength = static_cast<std::int32_t>(std::min<std::size_t>(ack->actualLength, length));
  const UsbipHeaderBytes replyHeader = writeUsbipRetSubmit(reply);
  std::vector<std::uint8_t> bytes(replyHeader.begin(), replyHeader.end());
  if (submit.basic.direction == USBIP_DIR_IN) {
    bytes.insert(bytes.end(), ack->inData, ack->inData + reply.actualLength);
  }
  return writeAll(usbip->get(), bytes.data(), bytes.size());
}
