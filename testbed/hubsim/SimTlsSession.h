#pragma once
// The server side of one TLS connection that never touches the socket: bytes from the client
// go in, bytes for the client wait in an outbox, and the socket's owner decides when and how
// fast they leave, which a handshake that stalls or trickles needs.
//
// Not thread-safe: the owner serialises every call, and with it every OpenSSL call on the
// session.
#include <openssl/ssl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testbed/hubsim/SimOpenSsl.h"

class SimTlsSession {
 public:
  enum class Stream { Open, Closed, Failed };

  // Throws std::runtime_error when OpenSSL cannot make the session.
  explicit SimTlsSession(SSL_CTX* context);

  // Takes bytes as they came off the socket and appends the application bytes they carried
  // to `plain`. Closed: the client ended the session in order. Failed: see failure(); the
  // outbox may still hold the alert that tells the client.
  Stream receive(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& plain);

  bool handshakeDone() const { return done; }
  // Only once the handshake is done: encrypts into the outbox.
  bool encrypt(const std::vector<std::uint8_t>& plain);
  // Only over TLS 1.3, once the handshake is done: puts a KeyUpdate that asks the client to
  // update its keys too into the outbox.
  bool requestKeyUpdate();

  int version() const;
  // What the client presented; nothing before the handshake is done or when it sent none.
  std::optional<std::string> peerCertificatePem() const;
  const std::string& failure() const { return failureText; }

  const std::uint8_t* pendingData() const { return outbox.data() + sentInOutbox; }
  std::size_t pendingSize() const { return outbox.size() - sentInOutbox; }
  void markSent(std::size_t count);
  // Byte counts since the start, so that a sender can tell when its bytes have left.
  std::uint64_t queuedTotal() const { return queued; }
  std::uint64_t sentTotal() const { return sent; }

 private:
  Stream fail(const char* step);
  void collectOutput();

  std::unique_ptr<SSL, simopenssl::Free> session;
  BIO* fromClient;  // both owned by the session
  BIO* toClient;
  bool done = false;
  std::string failureText;
  std::vector<std::uint8_t> outbox;
  // Sent bytes are only marked, so that a large outbox is not moved once per send.
  std::size_t sentInOutbox = 0;
  std::uint64_t queued = 0;
  std::uint64_t sent = 0;
};
