/*
 * Runs an OpenSSL client session over a non-blocking loopback socket. The constructor connects and
 * prepares the session; handshake, write and read then repeat their OpenSSL call, handing each
 * unfinished result to waitFor, which polls the socket until it is ready or the deadline passes.
 * waitFor also stores the codes that lastError and lastErrno return, so they reflect the latest
 * unfinished call of these three. While OpenSSL works, the message callback notes KeyUpdate
 * messages in both directions.
 */
#include "TlsTestClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kKeyUpdate = 24;  // the handshake message type
constexpr std::size_t kHandshakeHeader = 4;

int connectTo(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) close(fd);
    throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
  }
  return fd;
}

}  // namespace

TlsTestClient::TlsTestClient(std::uint16_t port, const Settings& settings)
    : fd(connectTo(port)), context(SSL_CTX_new(TLS_client_method())) {
  bool ready = context &&
               SSL_CTX_set_min_proto_version(context.get(), settings.minimumVersion) == 1 &&
               SSL_CTX_set_max_proto_version(context.get(), settings.maximumVersion) == 1;
  if (ready && !settings.certificate.certificatePem.empty()) {
    const simopenssl::Certificate certificate =
        simopenssl::readCertificate(settings.certificate.certificatePem);
    const simopenssl::Key key = simopenssl::readKey(settings.certificate.keyPem);
    // The context takes its own references to the certificate and the key, so both locals may go
    // at the end of this block.
    ready = certificate && key && SSL_CTX_use_certificate(context.get(), certificate.get()) == 1 &&
            SSL_CTX_use_PrivateKey(context.get(), key.get()) == 1;
  }
  if (ready) session.reset(SSL_new(context.get()));
  // SSL_set_fd leaves the descriptor's ownership here, which is why the destructor closes it.
  ready = ready && session && SSL_set_fd(session.get(), fd) == 1;
  if (!ready) {
    // The destructor does not run when a constructor throws, so the socket must be closed by hand.
    close(fd);
    throw std::runtime_error("cannot set up the TLS test client");
  }
  // Set only after connect, which could otherwise return before the connection stands.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  SSL_set_msg_callback(session.get(), noteMessage);
  SSL_set_msg_callback_arg(session.get(), this);
  SSL_set_connect_state(session.get());
}

TlsTestClient::~TlsTestClient() {
  // Members are destroyed after this body, so without the reset the session would outlive its
  // descriptor.
  session.reset();
  close(fd);
}

bool TlsTestClient::handshake(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    // SSL_get_error also looks at the thread's error queue; an old entry there could turn a plain
    // wait into a failure.
    ERR_clear_error();
    const int result = SSL_do_handshake(session.get());
    if (result == 1) return true;
    if (!waitFor(result, deadline)) return false;
  }
}

bool TlsTestClient::write(const std::vector<std::uint8_t>& bytes, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ERR_clear_error();
    std::size_t count = 0;
    const int result =
        SSL_write_ex(session.get(), bytes.data() + sent, bytes.size() - sent, &count);
    if (result == 1) {
      sent += count;
    } else if (!waitFor(result, deadline)) {
      return false;
    }
  }
  return true;
}

std::vector<std::uint8_t> TlsTestClient::read(std::size_t count, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  std::vector<std::uint8_t> bytes(count);
  std::size_t done = 0;
  while (done < count) {
    ERR_clear_error();
    std::size_t got = 0;
    // One call yields data of one record at most, so a larger count takes several turns.
    const int result = SSL_read_ex(session.get(), bytes.data() + done, count - done, &got);
    if (result == 1) {
      done += got;
    } else if (!waitFor(result, deadline)) {
      break;
    }
  }
  bytes.resize(done);
  return bytes;
}

bool TlsTestClient::writeUntilBlocked(const std::vector<std::uint8_t>& bytes, std::size_t bound) {
  std::size_t sent = 0;
  while (sent < bound) {
    ERR_clear_error();
    std::size_t count = 0;
    const int result = SSL_write_ex(session.get(), bytes.data(), bytes.size(), &count);
    // Only a full socket counts as blocked; any other failure gives false, as does reaching the
    // bound.
    if (result != 1) return SSL_get_error(session.get(), result) == SSL_ERROR_WANT_WRITE;
    sent += count;
  }
  return false;
}

void TlsTestClient::notifyClose() { SSL_shutdown(session.get()); }

int TlsTestClient::version() const { return SSL_version(session.get()); }

std::string TlsTestClient::hubCertificatePem() const {
  const X509* certificate = SSL_get0_peer_certificate(session.get());
  return certificate != nullptr ? simopenssl::pemOf(certificate) : std::string();
}

std::uint64_t TlsTestClient::bytesReceived() const {
  return BIO_number_read(SSL_get_rbio(session.get()));
}

void TlsTestClient::noteMessage(int outgoing, int, int contentType, const void* data,
                                std::size_t size, SSL*, void* client) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // The request_update byte follows the 4-byte handshake header, so a message needs at least 5
  // bytes.
  if (contentType != SSL3_RT_HANDSHAKE || size <= kHandshakeHeader || bytes[0] != kKeyUpdate) {
    return;
  }
  auto* self = static_cast<TlsTestClient*>(client);
  (outgoing != 0 ? self->updatesOut : self->updatesIn).push_back(bytes[kHandshakeHeader]);
}

bool TlsTestClient::waitFor(int result, Clock::time_point deadline) {
  error = SSL_get_error(session.get(), result);
  // Copied at once, before poll below can overwrite it.
  systemError = errno;
  short events = 0;
  if (error == SSL_ERROR_WANT_READ) events = POLLIN;
  if (error == SSL_ERROR_WANT_WRITE) events = POLLOUT;
  // Neither direction is wanted, as after an ended stream or a protocol error, so waiting would
  // not help.
  if (events == 0) return false;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Under a millisecond truncates to 0 and counts as expired; a negative timeout would make poll
    // wait without end.
    if (left.count() <= 0) return false;
    pollfd ready{fd, events, 0};
    // A timeout or an interrupted poll goes round again with the time that is left.
    if (poll(&ready, 1, static_cast<int>(left.count())) > 0) return true;
  }
}
