#pragma once
// The carrier of hub messages over one byte stream, and its framing: every message goes
// in a frame of two little-endian sizes (compressed, uncompressed) followed by the
// message raw or as one LZ4 block. Used in one of two ways, never both on one stream:
// - blocking: one thread reads (readMsg) and one thread writes (sendMsg, or frameMsg for each
//   of several messages and then writeFrames); the lock pairs of the concrete transport keep
//   them apart on the stream;
// - by one thread that never waits inside a transfer (a hub link's event loop): frameMsg, then
//   writeAvailable and receiveAvailable each turn, and a wait on linkDescriptor for
//   loopEvents in between.
#include <array>
#include <chrono>
#include <cstdint>
#include <vector>
#include <memory>
#include <mutex>
#include <sys/socket.h>
#include <wx/object.h>
#include <wx/string.h>

#include "HubMessage.h"

class Application;
class FrameReader;
class TransportOwner;

// Transfer codes, numbered as OpenSSL's SSL_get_error results.
enum TransferCode : int {
  TRANSFER_OK = 0,
  TRANSFER_TLS_ERROR = 1,
  TRANSFER_WANT_READ = 2,
  TRANSFER_WANT_WRITE = 3,
  TRANSFER_SYSCALL = 5,
  TRANSFER_CLOSED = 6,
};

inline constexpr std::uint32_t kFrameHeaderSize = 8;
inline constexpr std::uint32_t kDefaultCompressionLimit = 384;
// What one turn of an event loop reads at most before it writes again.
inline constexpr std::size_t kTurnReadBytes = 256 * 1024;
// The longest one step of making a link may take: the TCP connect to one address, and the
// hub's answer to the login.
inline constexpr std::chrono::milliseconds kConnectWait{7000};

class Transport : public wxObject {
 public:
  Transport(Application* application, const wxString& host, std::int32_t port, bool secure,
            const std::array<std::uint8_t, 16>& id = {});
  ~Transport() override;
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  virtual bool isClosed() = 0;
  // Empty on success, else the reason.
  virtual wxString connect() = 0;
  virtual void shutdown() = 0;
  virtual wxString startTLS() = 0;
  virtual wxString checkServerCert(const wxString& hubSerial) = 0;
  virtual wxString getPeerCertInfo() = 0;
  virtual void freeTLS() = 0;
  virtual bool isOk() { return true; }
  // Logs why a transfer in direction "rx" or "tx" ended.
  virtual void safe_report_errors(int code, const char* direction);
  // > 0 bytes moved, 0 nothing yet (try again), < 0 failed with `code` set.
  virtual int recv(std::uint8_t* buffer, std::size_t length, int& code) = 0;
  virtual int recvTLS(std::uint8_t* buffer, std::size_t length, int& code) = 0;
  virtual int send(const std::uint8_t* buffer, std::size_t length, int& code) = 0;
  virtual int sendTLS(const std::uint8_t* buffer, std::size_t length, int& code) = 0;
  virtual int getPeerName(sockaddr_storage& address, socklen_t& length) = 0;
  // 1 taken, -1 failed.
  virtual int lockTx(int& code) = 0;
  virtual void unlockTx() = 0;
  // 1 reading may proceed, 0 nothing came within 1000 ms, -1 failed.
  virtual int lockRx(int& code) = 0;
  virtual void unlockRx() = 0;
  // The event loop's transfers, which never wait: > 0 bytes moved, 0 the stream cannot move
  // any now (see loopEvents), < 0 failed with `code` set.
  virtual int receiveNow(std::uint8_t* buffer, std::size_t length, int& code) = 0;
  // Whether the stream's own layer (TLS) holds bytes it has read from the socket and not
  // handed out yet; a plain stream holds none.
  virtual bool holdsUnreadBytes() { return false; }
  virtual int sendNow(const std::uint8_t* buffer, std::size_t length, int& code) = 0;
  // What the event loop waits on: the descriptor, and the poll events that let the last
  // transfers that could not move go on (`writing`: bytes are still to be written).
  virtual int linkDescriptor() const = 0;
  virtual short loopEvents(bool writing) const = 0;

  // Frames and writes one message. True: written whole, and the message is freed. False:
  // nothing more can be sent, and the message is still the caller's.
  bool sendMsg(MessageBuffer& message);
  // A message's frame header and, when compressed, its body, made by the thread that queues
  // the message: compression is the costly part of framing, and so it runs beside the thread
  // that writes, which only copies. Empty for a message compression does not apply to.
  struct FrameAhead {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;
  };
  // Any thread.
  FrameAhead frameAhead(const std::uint8_t* message) const;
  // Frames one message behind those framed since the last write, so that several small
  // messages leave in one write; with its frame made ahead, if it has one. True: framed, and
  // the message is freed. False: too big for the hub or no memory, and the message is still
  // the caller's.
  bool frameMsg(MessageBuffer& message, const FrameAhead& ahead);
  // Writes every framed message. False: nothing more can be sent.
  bool writeFrames();
  // The next message, or nothing when the stream ended, failed, was stopped or carried a
  // bad frame (the stream position is then lost and the connection must close).
  MessageBuffer readMsg();
  enum class Received { Drained, More, Ended };
  // Event loop: reads what the stream holds now, at most kTurnReadBytes, and appends each
  // message it completes. Drained: nothing more to read until loopEvents; More: the turn's
  // share was read; Ended: the stream ended, failed or carried a bad frame.
  Received receiveAvailable(std::vector<MessageBuffer>& messages);
  // Event loop: writes as much of the framed messages as the stream takes now. False:
  // nothing more can be sent. While bytes are left (hasUnwritten) nothing more may be framed,
  // since a TLS write that could not go on must be retried with the same bytes.
  bool writeAvailable();
  bool hasUnwritten() const { return txFramed != 0; }
  // Exactly `count` bytes: > 0 done, 0 stopped by the owner, < 0 failed.
  int readAll(std::uint8_t* buffer, std::size_t count);
  int writeAll(const std::uint8_t* buffer, std::size_t count);

  // The numeric address of the peer, without port; empty when unknown. Any thread.
  wxString getPeerAddressString();
  const wxString& getHost() const { return host; }
  std::int32_t getPort() const { return port; }
  const std::array<std::uint8_t, 16>& getId() const { return id; }
  bool isSecure() const { return secure; }
  bool isHiddenHub() const { return hiddenHub; }
  void setOwner(TransportOwner* connection) { owner = connection; }
  // Releases TLS and the scratch buffers; the stream must be shut down already.
  void close();

 protected:
  void setPeerAddress(const void* address, socklen_t length);

  // Guards what any thread may ask while the connect and close threads change it: the
  // peer's address here, the peer's certificate text in a TLS transport.
  mutable std::mutex peerMutex;
  std::uint32_t compressionLimit = kDefaultCompressionLimit;
  std::unique_ptr<std::uint8_t[]> rxBuffer;
  std::unique_ptr<std::uint8_t[]> txBuffer;
  std::uint32_t rxCapacity = 0;
  std::uint64_t txCapacity = 0;
  std::uint64_t txFramed = 0;
  std::uint64_t txWritten = 0;
  std::unique_ptr<FrameReader> frameReader;
  wxString host;
  std::int32_t port = 0;
  sockaddr_storage peerAddress{};
  bool secure = false;
  TransportOwner* owner = nullptr;
  Application* application = nullptr;
  std::array<std::uint8_t, 16> id{};
  bool hiddenHub = false;

 private:
  // Frames the message behind those framed before; the message is left as it was.
  bool frame(const std::uint8_t* message, const FrameAhead* ahead);
  // Writes the frame header at `start`, and the compressed body after it when compression
  // applies and pays; the compressed size, 0 when the body must go raw.
  std::uint32_t compressFrame(const std::uint8_t* message, std::uint64_t total, std::uint8_t* start) const;
};
