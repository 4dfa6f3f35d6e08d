/*
 * Turns hub messages into length-prefixed frames and back over the byte stream that a derived
 * class supplies. Outgoing messages collect in txBuffer, with txFramed marking its filled end. The
 * blocking path drains it through writeFrames and writeAll, the event loop through writeAvailable,
 * which keeps its position in txWritten. Incoming bytes either fill one message at a time in
 * readMsg, or pass through a FrameReader that can complete several per turn. An owner must be set
 * before messages are framed or read, since the size limit and the stop request come from it.
 */
#include "Transport.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <lz4.h>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <new>
#include <wx/log.h>

#include "FrameReader.h"
#include "TransportOwner.h"
#include "core/Application.h"
#include "core/Utf8Text.h"

Transport::Transport(Application* app, const wxString& hostText, std::int32_t portNumber,
                     bool isSecure, const std::array<std::uint8_t, 16>& identifier)
    : host(hostText), port(portNumber), secure(isSecure), application(app), id(identifier) {
  // Without an application there is no configuration to ask, and the default limit from the header
  // stays in force.
  if (application) {
    compressionLimit = static_cast<std::uint32_t>(
        application->configReadLongValue("/Transport/CompressionLimit", kDefaultCompressionLimit));
  }
}

// Defined here rather than in the header, where FrameReader is only declared: the unique_ptr to it
// needs the full type to destroy it.
Transport::~Transport() = default;

// Drops any framed but unwritten bytes and any partly received message. The capacities must fall
// to 0 together with their buffers, or the next frame would be written into memory that is gone.
void Transport::close() {
  freeTLS();
  rxBuffer.reset();
  txBuffer.reset();
  rxCapacity = 0;
  txCapacity = 0;
  txFramed = 0;
  txWritten = 0;
  frameReader.reset();
}

// Anything framed earlier leaves in the same write, ahead of this message.
bool Transport::sendMsg(MessageBuffer& message) {
  if (!frame(message.get(), nullptr) || !writeFrames()) return false;
  message.reset();
  return true;
}

bool Transport::frameMsg(MessageBuffer& message, const FrameAhead& ahead) {
  if (!frame(message.get(), &ahead)) return false;
  message.reset();
  return true;
}

Transport::FrameAhead Transport::frameAhead(const std::uint8_t* message) const {
  const std::uint64_t total = messageTotalSize(message);
  FrameAhead ahead;
  // An oversized message is left to frame, which refuses it and sets the owner's error flag.
  if (total <= compressionLimit || total > owner->maxMessageSize()) return ahead;
  ahead.bytes.reset(new (std::nothrow) std::uint8_t[kFrameHeaderSize + total]);
  // Without memory the writing thread compresses it after all.
  if (ahead.bytes) ahead.size = kFrameHeaderSize + compressFrame(message, total, ahead.bytes.get());
  return ahead;
}

std::uint32_t Transport::compressFrame(const std::uint8_t* message, std::uint64_t total, std::uint8_t* start) const {
  std::uint32_t compressed = 0;
  if (total > compressionLimit) {
    // The output space equals the input size, so a body that would grow does not fit; LZ4 then
    // returns 0 and the message goes raw.
    const int result = LZ4_compress_default(reinterpret_cast<const char*>(message),
                                            reinterpret_cast<char*>(start + kFrameHeaderSize),
                                            static_cast<int>(total), static_cast<int>(total));
    compressed = result > 0 ? static_cast<std::uint32_t>(result) : 0;
  }
  le::put32(start, compressed);
  le::put32(start + 4, static_cast<std::uint32_t>(total));
  return compressed;
}

bool Transport::frame(const std::uint8_t* message, const FrameAhead* ahead) {
  const std::uint64_t total = messageTotalSize(message);
  if (total > owner->maxMessageSize()) {
    owner->setError();
    wxLogError("Msg too big (%u bytes) to send!", static_cast<unsigned>(total));
    return false;
  }
  // Reserves room for the raw body even if it will be compressed, so either form fits.
  const std::uint64_t needed = txFramed + kFrameHeaderSize + total;
  if (txCapacity < needed) {
    // At least doubling keeps the number of copies low when many messages are framed. With 1008
    // bytes of capacity and 1416 needed, the new buffer has 2016.
    const std::uint64_t capacity = std::max(needed, 2 * txCapacity);
    std::unique_ptr<std::uint8_t[]> larger(new (std::nothrow) std::uint8_t[capacity]);
    if (!larger) {
      wxLogMessage("Out of memory for %d, closing connection!", static_cast<int>(total));
      return false;
    }
    // Frames not yet written must move along, as they leave before this one.
    if (txFramed != 0) std::memcpy(larger.get(), txBuffer.get(), txFramed);
    txBuffer = std::move(larger);
    txCapacity = capacity;
  }
  std::uint8_t* start = txBuffer.get() + txFramed;
  std::uint32_t compressed = 0;
  if (ahead && ahead->bytes) {
    std::memcpy(start, ahead->bytes.get(), ahead->size);
    compressed = le::get32(start);
  } else {
    compressed = compressFrame(message, total, start);
  }
  if (compressed == 0) std::memcpy(start + kFrameHeaderSize, message, total);
  // Advances by the bytes really used: 1000 bytes compressed to 400 add 408, a raw body of 1000
  // adds 1008.
  txFramed += kFrameHeaderSize + (compressed ? compressed : total);
  return true;
}

bool Transport::writeFrames() {
  const std::uint64_t size = txFramed;
  // Cleared before the write, so the frames are given up even if it fails.
  txFramed = 0;
  return size == 0 || writeAll(txBuffer.get(), size) > 0;
}

MessageBuffer Transport::readMsg() {
  std::uint8_t header[kFrameHeaderSize];
  if (readAll(header, sizeof header) <= 0) return nullptr;
  const std::uint32_t compressedSize = le::get32(header);
  const std::uint32_t uncompressedSize = le::get32(header + 4);
  // Checked before anything is allocated, because both sizes come from the peer.
  if (!FrameReader::headerValid(compressedSize, uncompressedSize, owner->maxMessageSize())) return nullptr;
  MessageBuffer message(new (std::nothrow) std::uint8_t[uncompressedSize]);
  std::uint8_t* body = message.get();
  const std::uint32_t bodySize = compressedSize ? compressedSize : uncompressedSize;
  if (message && compressedSize) {
    // The scratch buffer only grows and is reused by later messages. A failed allocation sets the
    // capacity to 0, so the next call tries again.
    if (rxCapacity < compressedSize) {
      rxBuffer.reset(new (std::nothrow) std::uint8_t[compressedSize]);
      rxCapacity = rxBuffer ? compressedSize : 0;
    }
    body = rxBuffer.get();
  }
  if (!message || !body) {
    wxLogMessage("Out of memory for %d, closing connection!", static_cast<int>(bodySize));
    return nullptr;
  }
  if (readAll(body, bodySize) <= 0) return nullptr;
  if (!FrameReader::unpack(body, compressedSize, uncompressedSize, message.get())) return nullptr;
  return message;
}

Transport::Received Transport::receiveAvailable(std::vector<MessageBuffer>& messages) {
  if (!frameReader) frameReader = std::make_unique<FrameReader>();
  // The budget is tested between reads, so the last one may go past it by up to the reader's free
  // space.
  for (std::size_t taken = 0; taken < kTurnReadBytes;) {
    int code = TRANSFER_OK;
    const std::size_t room = frameReader->spaceSize();
    const int got = receiveNow(frameReader->space(), room, code);
    if (got < 0) {
      safe_report_errors(code, "rx");
      return Received::Ended;
    }
    if (got == 0) return Received::Drained;
    taken += static_cast<std::size_t>(got);
    if (!frameReader->received(static_cast<std::size_t>(got), owner->maxMessageSize(), messages)) {
      return Received::Ended;
    }
    // A read that left room took all the socket held: asking again would only find it
    // empty, at the cost of a system call. Should more have come meanwhile, the wait
    // returns at once.
    if (static_cast<std::size_t>(got) < room && !holdsUnreadBytes()) return Received::Drained;
  }
  return Received::More;
}

bool Transport::writeAvailable() {
  while (txWritten < txFramed) {
    int code = TRANSFER_OK;
    const int sent = sendNow(txBuffer.get() + txWritten, txFramed - txWritten, code);
    if (sent < 0) {
      safe_report_errors(code, "tx");
      return false;
    }
    if (sent == 0) return true;
    // After 600 of 1000 bytes, the next turn resumes at offset 600. Both counters return to 0 only
    // when everything is out, which is what hasUnwritten reports.
    txWritten += static_cast<std::uint64_t>(sent);
  }
  txFramed = 0;
  txWritten = 0;
  return true;
}

int Transport::readAll(std::uint8_t* buffer, std::size_t count) {
  std::size_t done = 0;
  for (;;) {
    // Asked again on each round. Since lockRx gives up after 1000 ms without data, a stop request
    // is noticed even on a silent stream.
    if (owner->rxStopRequested()) return 0;
    int code = TRANSFER_OK;
    const int locked = lockRx(code);
    if (locked < 0) {
      safe_report_errors(code, "rx");
      return locked;
    }
    if (locked == 0) continue;
    const int got = secure ? recvTLS(buffer + done, count - done, code)
                           : recv(buffer + done, count - done, code);
    unlockRx();
    if (got < 0) {
      safe_report_errors(code, "rx");
      return got;
    }
    done += static_cast<std::size_t>(got);
    // A count of 0 yields 1, because 0 would mean stopped.
    if (done == count) return static_cast<int>(count > 0 ? count : 1);
  }
}

// Unlike readAll, this does not ask for a stop request; it ends when all bytes are out or a
// transfer fails.
int Transport::writeAll(const std::uint8_t* buffer, std::size_t count) {
  std::size_t done = 0;
  for (;;) {
    int code = TRANSFER_OK;
    const int locked = lockTx(code);
    if (locked < 0) {
      safe_report_errors(code, "tx");
      return locked;
    }
    if (locked == 0) continue;
    const int sent = secure ? sendTLS(buffer + done, count - done, code)
                            : send(buffer + done, count - done, code);
    unlockTx();
    if (sent < 0) {
      safe_report_errors(code, "tx");
      return sent;
    }
    done += static_cast<std::size_t>(sent);
    if (done == count) return static_cast<int>(count > 0 ? count : 1);
  }
}

void Transport::safe_report_errors(int code, const char* direction) {
  // Saved first, since the calls below may overwrite errno.
  const int error = errno;
  const int connection = owner ? owner->connectionId() : 0;
  const wxString reason = owner ? owner->getCloseReasonText() : wxString();
  if (code >= 0) {
    wxLogMessage("Connection %d remotely disconnected gracefully (%s)", connection, direction);
  } else if (error == EPIPE || error == EBADF) {
    if (reason.empty()) {
      wxLogMessage("Connection %d disconnected gracefully (%s) %d", connection, direction, error);
    } else {
      wxLogMessage("Connection %d disconnected: %s, error %d", connection, reason, error);
    }
  } else if (error == ECONNRESET) {
    if (reason.empty()) {
      wxLogMessage("Connection %d remotely disconnected by peer (%s)", connection, direction);
    } else {
      wxLogMessage("Connection %d remotely disconnected: %s", connection, reason);
    }
  } else if (reason.empty()) {
    wxLogMessage("Connection %d closed, (%s) error %d", connection, direction, error);
  } else {
    wxLogMessage("Connection %d closed: %s, error %d", connection, reason, error);
  }
}

void Transport::setPeerAddress(const void* address, socklen_t length) {
  std::lock_guard<std::mutex> lock(peerMutex);
  peerAddress = sockaddr_storage{};
  std::memcpy(&peerAddress, address, std::min<std::size_t>(length, sizeof peerAddress));
}

wxString Transport::getPeerAddressString() {
  sockaddr_storage address{};
  {
    // Copied under the lock, so the conversion to text runs without holding it.
    std::lock_guard<std::mutex> lock(peerMutex);
    address = peerAddress;
  }
  // Family 0 means no address was stored yet, so the socket itself is asked.
  if (address.ss_family == 0) {
    socklen_t length = sizeof address;
    if (getPeerName(address, length) != 0) return wxString();
  }
  // The sizes of the IPv4 and IPv6 socket addresses; getnameinfo needs the one that matches the
  // family.
  const socklen_t length = address.ss_family == AF_INET ? 16 : 28;
  char text[NI_MAXHOST] = {};
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, text, sizeof text, nullptr,
                  0, NI_NUMERICHOST) == 0) {
    return textFromUtf8OrEmpty(text);
  }
  // Second way to the text if getnameinfo fails: inet_ntop takes the bare address bytes, which lie
  // at a different place in each family's structure.
  const void* raw = address.ss_family == AF_INET
                        ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(&address)->sin_addr)
                        : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr);
  if (!inet_ntop(address.ss_family, raw, text, sizeof text)) return wxString();
  return textFromUtf8OrEmpty(text);
}
