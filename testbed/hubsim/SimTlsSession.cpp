/*
 * Runs the server side of TLS between two memory BIOs. The first calls to receive feed the
 * handshake, and once it is done the same method decrypts application data; encrypt and
 * requestKeyUpdate work only from then on. Whatever OpenSSL writes is moved by collectOutput into
 * the outbox, from which the owner sends and reports progress through markSent. A failure noted by
 * fail is final: later calls to receive, encrypt and requestKeyUpdate are refused.
 */
#include "testbed/hubsim/SimTlsSession.h"

#include <openssl/err.h>

#include <stdexcept>

namespace {

constexpr int kTlsReadChunk = 16 * 1024;

}  // namespace

SimTlsSession::SimTlsSession(SSL_CTX* context)
    : session(SSL_new(context)), fromClient(BIO_new(BIO_s_mem())), toClient(BIO_new(BIO_s_mem())) {
  if (!session || fromClient == nullptr || toClient == nullptr) {
    BIO_free(fromClient);
    BIO_free(toClient);
    throw std::runtime_error("cannot make a TLS session");
  }
  // From here the session owns both BIOs and frees them; before this call the constructor has to
  // free them itself.
  SSL_set_bio(session.get(), fromClient, toClient);
  SSL_set_accept_state(session.get());
}

SimTlsSession::Stream SimTlsSession::receive(const std::uint8_t* data, std::size_t size,
                                             std::vector<std::uint8_t>& plain) {
  if (!failureText.empty()) return Stream::Failed;
  if (BIO_write(fromClient, data, static_cast<int>(size)) != static_cast<int>(size)) {
    return fail("buffering");
  }
  // SSL_get_error also looks at the thread's error queue, so a stale entry could make a harmless
  // result look like a failure.
  ERR_clear_error();
  if (!done) {
    const int result = SSL_do_handshake(session.get());
    // Collected before the result is judged, so that handshake replies and a failure's alert both
    // reach the outbox.
    collectOutput();
    if (result != 1) {
      return SSL_get_error(session.get(), result) == SSL_ERROR_WANT_READ ? Stream::Open
                                                                         : fail("handshake");
    }
    // No return here: the bytes that finished the handshake may be followed by application data in
    // the same buffer, which the loop below reads.
    done = true;
  }
  std::uint8_t chunk[kTlsReadChunk];
  // One call may bring several records, so reading goes on until OpenSSL wants more input, the
  // client closes or an error occurs.
  for (;;) {
    const int count = SSL_read(session.get(), chunk, kTlsReadChunk);
    if (count > 0) {
      plain.insert(plain.end(), chunk, chunk + count);
      continue;
    }
    collectOutput();
    const int error = SSL_get_error(session.get(), count);
    if (error == SSL_ERROR_WANT_READ) return Stream::Open;
    return error == SSL_ERROR_ZERO_RETURN ? Stream::Closed : fail("read");
  }
}

bool SimTlsSession::encrypt(const std::vector<std::uint8_t>& plain) {
  if (!done || !failureText.empty()) return false;
  // Handled apart because a write of zero bytes gives no positive count by which to tell success.
  if (plain.empty()) return true;
  ERR_clear_error();
  // Memory never pushes back, so one write takes everything or fails for good.
  const int written = SSL_write(session.get(), plain.data(), static_cast<int>(plain.size()));
  collectOutput();
  if (written == static_cast<int>(plain.size())) return true;
  fail("write");
  return false;
}

bool SimTlsSession::requestKeyUpdate() {
  if (!done || !failureText.empty() || SSL_version(session.get()) != TLS1_3_VERSION) return false;
  ERR_clear_error();
  // SSL_key_update only schedules the message; the handshake call writes it.
  const bool written = SSL_key_update(session.get(), SSL_KEY_UPDATE_REQUESTED) == 1 &&
                       SSL_do_handshake(session.get()) == 1;
  collectOutput();
  return written;
}

int SimTlsSession::version() const { return done ? SSL_version(session.get()) : 0; }

std::optional<std::string> SimTlsSession::peerCertificatePem() const {
  const X509* certificate = done ? SSL_get0_peer_certificate(session.get()) : nullptr;
  if (certificate == nullptr) return std::nullopt;
  return simopenssl::pemOf(certificate);
}

// The count must not exceed pendingSize(). With 100 bytes in the outbox, marking 60 leaves 40
// pending; marking those 40 empties the buffer and resets the offset.
void SimTlsSession::markSent(std::size_t count) {
  sentInOutbox += count;
  sent += count;
  if (sentInOutbox == outbox.size()) {
    outbox.clear();
    sentInOutbox = 0;
  }
}

SimTlsSession::Stream SimTlsSession::fail(const char* step) {
  const char* reason = ERR_reason_error_string(ERR_peek_last_error());
  failureText =
      std::string("TLS ") + step + " failed: " + (reason != nullptr ? reason : "no reason given");
  return Stream::Failed;
}

void SimTlsSession::collectOutput() {
  const std::size_t size = BIO_ctrl_pending(toClient);
  if (size == 0) return;
  // New output is the moment to drop the bytes already sent; the offset must return to zero with
  // them, or pendingData() would skip unsent bytes.
  if (sentInOutbox != 0) {
    outbox.erase(outbox.begin(), outbox.begin() + static_cast<std::ptrdiff_t>(sentInOutbox));
    sentInOutbox = 0;
  }
  const std::size_t start = outbox.size();
  outbox.resize(start + size);
  const int got = BIO_read(toClient, outbox.data() + start, static_cast<int>(size));
  outbox.resize(start + static_cast<std::size_t>(got > 0 ? got : 0));
  // Counts what was really read, so queued and sent agree once the outbox is empty.
  queued += outbox.size() - start;
}
