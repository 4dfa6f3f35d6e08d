/*
 * Carries one hub link over a TCP socket, plain or under TLS. connect opens the socket, startTLS
 * sets up the session on it, and checkServerCert passes the hub's certificate to the pins. Bytes
 * then move either between lockTx and unlockTx or lockRx and unlockRx, where a wait lasts about a
 * second, or through receiveNow and sendNow, which lock for themselves and do not poll. rxLock
 * guards the TLS session; txLock, taken before it, keeps writers in turn. Transfers return a byte
 * count, 0 for nothing yet, or -1 with a code for safe_report_errors.
 */
#include "TCPTransport.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wx/log.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "AddressResolution.h"
#include "ClientCertificate.h"
#include "EngineServices.h"
#include "HubCertificatePins.h"
#include "TransportOwner.h"
#include "core/Language.h"
#include "core/PasswordRequest.h"
#include "core/Utf8Text.h"

namespace {

constexpr int kConnectWaitMs = static_cast<int>(kConnectWait.count());
constexpr int kHandshakeWaitMs = 7000;
constexpr int kTransferWaitMs = 1000;
// Applies to each of the two locks in turn, so shutdown may spend about 3 seconds on them before
// it cuts the socket.
constexpr auto kShutdownLockWait = std::chrono::milliseconds(1500);
constexpr const char* kDefaultCiphers = "ECDH+AESGCM:DH+AESGCM:RSA+AESGCM:RSA+AESCCM:!aNULL:!MD5:!DSS";

wxString openSslReason(unsigned long code) {
  const char* reason = ERR_reason_error_string(code);
  return reason ? textFromUtf8OrEmpty(reason) : wxString();
}

// Takes the mutex unless that takes longer than the limit. Polling rather than a timed
// lock: the thread checker does not see the C library's clock-based locks.
bool lockWithin(std::mutex& mutex, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The first try comes before the clock is looked at, so a free mutex is taken even with a limit
  // of zero.
  while (!mutex.try_lock()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// -1 in the past, 0 now, 1 in the future, relative to the current time.
int comparedWithNow(const ASN1_TIME* time) { return X509_cmp_current_time(time) < 0 ? -1 : 1; }

}  // namespace

// Takes over an already connected descriptor, which the destructor closes; with a negative one,
// connect opens the socket later.
TCPTransport::TCPTransport(int connected, EngineServices* services, const wxString& hostText,
                           std::int32_t portNumber, bool isSecure)
    : Transport(services, hostText, portNumber, isSecure), engine(services), socket(connected) {
  wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  setUpOk = wakeFd >= 0;
  // Non-blocking is what lets send see EAGAIN and give up rxLock while it waits; a blocking socket
  // would hold the session all that time.
  if (socket >= 0) fcntl(socket, F_SETFL, fcntl(socket, F_GETFL) | O_NONBLOCK);
}

TCPTransport::~TCPTransport() {
  freeTLS();
  if (wakeFd >= 0) ::close(wakeFd);
  if (socket >= 0) ::close(socket);
}

// The error strings loaded here are what openSslReason looks up; a code without one gives an empty
// text.
void TCPTransport::initOpenSSL() {
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  OPENSSL_init_ssl(0, nullptr);
  OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
}

// OpenSSL 3 releases its state at process exit by itself.
void TCPTransport::cleanupOpenSSL() {}

// An empty text means success, as in startTLS and load_client_cert. Addresses are tried in the
// order resolved, each for up to kConnectWait, so three silent ones cost three times that.
wxString TCPTransport::connect() {
  const wxString portText = wxString::Format("%d", port);
  const bool useAll = engine && engine->configReadBool("/General/UseAllHubAddresses", false);
  const Resolution resolution = resolveHubAddress(host, portText, useAll);
  if (!resolution.error.empty()) {
    return wxString::Format("Error '%s' getaddrinfo failed for %s:%s", resolution.error, host, portText);
  }
  // All candidates are looked at before the first socket is opened: one hidden address refuses the
  // hub even if another would connect.
  for (const ResolvedAddress& candidate : resolution.addresses) {
    const wxString numeric = numericAddress(candidate.address);
    if (!numeric.empty() && engine && engine->isHiddenHub(numeric, static_cast<std::uint32_t>(port), false)) {
      hiddenHub = true;
      return wxString::Format("Hub %s:%d is hidden", host, port);
    }
  }
  for (const ResolvedAddress& candidate : resolution.addresses) {
    const int attempt = ::socket(candidate.family, candidate.socketType | SOCK_CLOEXEC, candidate.protocol);
    if (attempt < 0) continue;
    setPeerAddress(&candidate.address, candidate.length);
    const int noDelay = 1;
    if (setsockopt(attempt, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay) == 0 &&
        connectWithTimeout(attempt, reinterpret_cast<const sockaddr*>(&candidate.address), candidate.length)) {
      socket = attempt;
      return wxString();
    }
    ::close(attempt);
  }
  return wxString::Format("Could not connect to %s:%d", host, port);
}

// Leaves the descriptor non-blocking, as the transfers need it, and open even on failure: connect
// closes it.
bool TCPTransport::connectWithTimeout(int candidate, const sockaddr* address, socklen_t length) {
  fcntl(candidate, F_SETFL, fcntl(candidate, F_GETFL) | O_NONBLOCK);
  if (::connect(candidate, address, length) == 0) return true;
  if (errno != EINPROGRESS) return false;
  pollfd entry{candidate, POLLOUT, 0};
  int ready = 0;
  do {
    ready = poll(&entry, 1, kConnectWaitMs);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  // Writability alone does not mean connected: a refused connection also ends the poll, and
  // SO_ERROR then holds the reason.
  int error = 0;
  socklen_t size = sizeof error;
  return getsockopt(candidate, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

// Needs the connected socket and the engine's settings. Failures in the certificate settings free
// the context at once; later ones leave session and context to freeTLS, which the destructor
// calls.
wxString TCPTransport::startTLS() {
  sslContext = SSL_CTX_new(TLS_client_method());
  if (!sslContext) {
    return wxString::Format("Failed to create SSL context when connecting to %s:%d, %lx", host, port, ERR_get_error());
  }
  const wxString certificate = engine->configReadStringValue("/General/SSLClientCert", "");
  const wxString ciphers = engine->configReadStringValue("/General/TLSCiphers", kDefaultCiphers);
  const wxString suites = engine->configReadStringValue("/General/TLSCiphersuites", "");
  const wxString minimum = engine->configReadStringValue("/General/TLSMinimumVersion", "TLS-1_3");
  // Any value other than exactly TLS-1_2, a misspelt one included, demands TLS 1.3.
  SSL_CTX_set_min_proto_version(sslContext, minimum == "TLS-1_2" ? TLS1_2_VERSION : TLS1_3_VERSION);
  SSL_CTX_set_options(sslContext, SSL_OP_NO_SSLv3 | SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1 |
                                      SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_COMPRESSION);
  SSL_CTX_clear_options(sslContext, SSL_OP_LEGACY_SERVER_CONNECT | SSL_OP_ALLOW_UNSAFE_LEGACY_RENEGOTIATION);
  // A read that only processed protocol records must say so instead of blocking.
  SSL_CTX_clear_mode(sslContext, SSL_MODE_AUTO_RETRY);
  // Several records per socket read when they queue up: a busy link reads far fewer times.
  // Safe with the reader's wait, which waits only when a read wanted more bytes.
  SSL_CTX_set_read_ahead(sslContext, 1);
  // This list governs TLS 1.2, so it matters only when the minimum is lowered. TLS 1.3 suites are
  // set apart and keep the library's defaults when that setting is empty.
  SSL_CTX_set_cipher_list(sslContext, ciphers.utf8_str());
  if (!suites.empty()) SSL_CTX_set_ciphersuites(sslContext, suites.utf8_str());

  // Must precede SSL_new: a session copies the certificate and key from its context when it is
  // made.
  const wxString certificateError = load_client_cert(certificate);
  if (!certificateError.empty()) {
    freeTLS();
    return certificateError;
  }
  const wxString caFile = engine->configReadStringValue("/General/SSLCAFile", "");
  if (!caFile.empty() && SSL_CTX_load_verify_locations(sslContext, caFile.utf8_str(), nullptr) != 1) {
    char reason[256];
    ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
    freeTLS();
    return "Error in SSL_CTX_load_verify_locations, " + textFromUtf8OrEmpty(reason);
  }
  SSL_CTX_set_verify(sslContext, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, ssl_server_verify_callback);

  ssl = SSL_new(sslContext);
  if (!ssl) {
    return wxString::Format("Failed to create SSL handle when connecting to %s:%d, %lx", host, port, ERR_get_error());
  }
  if (SSL_set_fd(ssl, socket) != 1) {
    const int error = SSL_get_error(ssl, 0);
    return wxString::Format("SSL_set_fd error %d(%d) when connecting to %s:%d, %s", error, 0, host, port,
                            openSslReason(static_cast<unsigned long>(error)));
  }

  const auto deadline = std::chrono::steady_clock::now() + handshakeDeadline;
  for (;;) {
    const int result = SSL_connect(ssl);
    if (result == 1) {
      keepPeerCertificateText();
      return wxString();
    }
    if (result == 0) return wxString::Format("SSL_connect was shutdown while connecting to %s:%d", host, port);
    const int error = SSL_get_error(ssl, result);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      // handshakeDeadline covers the whole handshake, and each wait is capped as well: with 9000
      // ms left a wait lasts at most 7000, with 1200 left at most 1200. A hub that trickles bytes
      // therefore cannot stretch the total, and a silent one is given up earlier.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      int code = 0;
      const int wait = static_cast<int>(std::min<long long>(left.count(), kHandshakeWaitMs));
      if (wait <= 0 || waitForSocket(eventsWanted(error), wait, code, nullptr) <= 0) {
        return wxString::Format("SSL_connect timed out while connecting to %s:%d", host, port);
      }
      continue;
    }
    const long verification = SSL_get_verify_result(ssl);
    if (verification == X509_V_ERR_CERT_HAS_EXPIRED) {
      return wxString::Format("SSL_connect error EXPIRED CERTIFICATE connecting to %s:%d", host, port);
    }
    return wxString::Format("SSL_connect error %d(%d) %ld when connecting to %s:%d, %s", error, result, verification,
                            host, port, openSslReason(ERR_peek_last_error()));
  }
}

// The certificate lock covers making the file and reading it, never the password question
// an encrypted key asks: a person who does not answer must not hold up other hubs.
wxString TCPTransport::load_client_cert(const wxString& configuredPath) {
  const wxString configFile = engine->getConfigFilePath();
  const wxString path = clientCertificatePath(configuredPath, configFile);
  if (path.empty()) return "No certificate filename, unable to generate.";
  // A private copy of the file's text: once it is read, useCertificateAndKey needs neither the
  // lock nor the file.
  std::string pem;
  {
    std::lock_guard<std::mutex> lock(engine->certificateMutex());
    const wxString error =
        readOrCreateClientCertificate(path, missingClientCertificate(path, configFile), pem);
    if (!error.empty()) return error;
  }
  if (!useCertificateAndKey(pem)) return wxString::Format("Unable to load client certificate %s", path);
  wxLogMessage("Using client cert %s", path);
  return wxString();
}

// The certificate, any chain certificates after it, and the key, from one PEM text.
bool TCPTransport::useCertificateAndKey(const std::string& pem) {
  using OwnedBio = std::unique_ptr<BIO, decltype(&BIO_free)>;
  OwnedBio certificates(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  if (!certificates) return false;
  X509* certificate = PEM_read_bio_X509_AUX(certificates.get(), nullptr, nullptr, nullptr);
  bool ok = certificate && SSL_CTX_use_certificate(sslContext, certificate) == 1;
  // SSL_CTX_use_certificate takes its own reference, so this one is released whether or not it
  // worked.
  X509_free(certificate);
  SSL_CTX_clear_chain_certs(sslContext);
  while (ok) {
    X509* chained = PEM_read_bio_X509(certificates.get(), nullptr, nullptr, nullptr);
    if (!chained) break;
    // On success the context owns the chained certificate; only a refused one is still ours to
    // free.
    if (SSL_CTX_add0_chain_cert(sslContext, chained) != 1) {
      X509_free(chained);
      ok = false;
    }
  }
  ERR_clear_error();  // the end of the text, met by the chain loop
  // The chain loop has used up the first BIO, so the key is looked for from the start of the text
  // again; it may stand before or after the certificates.
  OwnedBio keys(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  EVP_PKEY* key = ok && keys ? PEM_read_bio_PrivateKey(keys.get(), nullptr, sslPasswordCallback, this) : nullptr;
  ok = key && SSL_CTX_use_PrivateKey(sslContext, key) == 1 && SSL_CTX_check_private_key(sslContext) == 1;
  EVP_PKEY_free(key);
  return ok;
}

// The wait for the answer ends when the connection closes, or after its limit.
int TCPTransport::sslPasswordCallback(char* buffer, int size, int, void* userData) {
  const auto* transport = static_cast<const TCPTransport*>(userData);
  const wxString answer = requestPasswordFromMainThread(translate("GET_SSL_PASSWORD"), kPasswordAnswerLimit, [transport] {
    return transport->owner && transport->owner->rxStopRequested();
  });
  const wxScopedCharBuffer utf8 = answer.utf8_str();
  // Counted in UTF-8 bytes, not characters: 600 letters of two bytes each need 1200. An answer
  // that does not fit is refused rather than cut, since a cut password would be a wrong one. The
  // returned length marks the end, so no terminator is copied.
  if (utf8.length() > static_cast<std::size_t>(size)) return -1;
  std::memcpy(buffer, utf8.data(), utf8.length());
  return static_cast<int>(utf8.length());
}

// OpenSSL calls this for the certificates of the chain and for the errors it meets; returning 0
// ends the handshake. The two self-signed results go on to the date checks, so tying the
// certificate to a hub is left to checkServerCert.
int TCPTransport::ssl_server_verify_callback(int, X509_STORE_CTX* store) {
  const int error = X509_STORE_CTX_get_error(store);
  if (error != X509_V_OK && error != X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT &&
      error != X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN) {
    wxLogError("SSL Server verification (passed in) error: (%d) %s", error,
               textFromUtf8OrEmpty(X509_verify_cert_error_string(error)));
    return 0;
  }
  X509* certificate = X509_STORE_CTX_get_current_cert(store);
  // The refusal carries the matching verification error, so the connection can tell an
  // expired hub certificate from any other failure.
  if (comparedWithNow(X509_get0_notBefore(certificate)) > 0) {
    wxLogError("SSL Server Certificate not yet valid!");
    X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_NOT_YET_VALID);
    return 0;
  }
  if (comparedWithNow(X509_get0_notAfter(certificate)) < 0) {
    wxLogError("SSL Server Certificate has expired!");
    X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_HAS_EXPIRED);
    return 0;
  }
  return 1;
}

// Belongs after the handshake, when the session holds the hub's certificate; without a session the
// pins are given null. The reference fetched here is our own and is released here.
wxString TCPTransport::checkServerCert(const wxString& hubSerial) {
  X509* presented = ssl ? SSL_get1_peer_certificate(ssl) : nullptr;
  const HubCertificatePins pins(engine->getConfigFilePath());
  const wxString result =
      pins.checkOrPin(presented, hubSerial, engine->configReadBool("/General/AutoRegisterHubCert", true));
  X509_free(presented);
  return result;
}

// Taken once, by the connect thread after the handshake: a query from another thread
// then never touches the session, which the close thread frees.
void TCPTransport::keepPeerCertificateText() {
  wxString text = " No cert provided.";
  if (X509* presented = SSL_get1_peer_certificate(ssl)) {
    char subject[2048];
    char issuer[2048];
    X509_NAME_oneline(X509_get_subject_name(presented), subject, sizeof subject);
    X509_NAME_oneline(X509_get_issuer_name(presented), issuer, sizeof issuer);
    X509_free(presented);
    text = "SSL Subject:" + textFromUtf8OrEmpty(subject) + " ,Issuer:" + textFromUtf8OrEmpty(issuer);
  }
  // The names are formatted before the lock is taken, so a thread in getPeerCertInfo waits only
  // for the assignment.
  std::lock_guard<std::mutex> lock(peerMutex);
  peerCertificateText = text;
}

wxString TCPTransport::getPeerCertInfo() {
  std::lock_guard<std::mutex> lock(peerMutex);
  return peerCertificateText;
}

// Takes neither transfer lock, so no reader or writer may be inside the session. Clearing the
// pointers lets the destructor call it again after a failed startTLS.
void TCPTransport::freeTLS() {
  {
    std::lock_guard<std::mutex> lock(peerMutex);
    peerCertificateText.clear();
  }
  if (ssl) SSL_free(ssl);
  ssl = nullptr;
  if (sslContext) SSL_CTX_free(sslContext);
  sslContext = nullptr;
}

// The descriptor stays open until the destructor: closed here, its number could be reused while
// another thread still polls it. Cutting the connection makes such polls return. After a fatal TLS
// error the close notification is skipped, as OpenSSL forbids it then.
void TCPTransport::shutdown() {
  if (socket < 0) return;
  if (secure && ssl && !tlsFailed) {
    // The close notification is a TLS call like any other: it takes the stream the way a
    // writer does, but gives up rather than wait on a transfer that is stuck.
    if (lockWithin(txLock, kShutdownLockWait)) {
      if (lockWithin(rxLock, kShutdownLockWait)) {
        SSL_shutdown(ssl);
        rxLock.unlock();
      }
      txLock.unlock();
    }
  }
  ::shutdown(socket, SHUT_RDWR);
}

// On entry length must hold the size of address, as getpeername requires; on return it holds the
// length used.
int TCPTransport::getPeerName(sockaddr_storage& address, socklen_t& length) {
  return getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length);
}

// One read empties the counter: three wakes that piled up come back as a count of 3 and cost the
// reader a single pass.
bool TCPTransport::drainWake() {
  std::uint64_t count = 0;
  return read(wakeFd, &count, sizeof count) == static_cast<ssize_t>(sizeof count);
}

// Returns 1 when the socket has events, 0 when it has none and -1 with a code on failure. A null
// woken leaves the eventfd out of the poll. A wake alone returns 0 with *woken set, so a caller
// must look at both. A signal restarts the full wait.
int TCPTransport::waitForSocket(short events, int milliseconds, int& code, bool* woken) {
  pollfd entries[2] = {{socket, events, 0}, {wakeFd, POLLIN, 0}};
  int ready = 0;
  do {
    ready = poll(entries, woken ? 2 : 1, milliseconds);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) {
    code = TRANSFER_SYSCALL;
    return -1;
  }
  if (woken && entries[1].revents != 0) {
    if (!drainWake()) {
      code = TRANSFER_SYSCALL;
      return -1;
    }
    *woken = true;
  }
  // Errors and hang-ups count as ready too, so that the next transfer call meets them and reports
  // them.
  return entries[0].revents != 0 ? 1 : 0;
}

short TCPTransport::eventsWanted(int error) { return error == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN; }

// Needs rxLock held, as it looks into the session. An SSL_write may have read bytes off the
// socket, and a reader polling that socket would not learn of them; the eventfd tells it. The
// write's result can be ignored: it is refused when the counter is full, and then the eventfd is
// readable already.
void TCPTransport::wakeReaderIfPending() {
  if (!SSL_has_pending(ssl)) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(wakeFd, &one, sizeof one);
}

// shutdown and sendNow take the locks in this order too, and the reader takes rxLock alone, so the
// two sides cannot deadlock. After a TLS failure it returns -1 with no lock held; the code is
// TRANSFER_OK, for which safe_report_errors logs nothing, so the failure is not reported twice.
int TCPTransport::lockTx(int& code) {
  txLock.lock();
  rxLock.lock();
  if (secure && tlsFailed) {
    unlockTx();
    code = TRANSFER_OK;
    return -1;
  }
  return 1;
}

void TCPTransport::unlockTx() {
  rxLock.unlock();
  txLock.unlock();
}

// The wait comes before the lock: a writer may use the session all the while.
int TCPTransport::lockRx(int& code) {
  if (waitReadable) {
    bool woken = false;
    const int ready = waitForSocket(readerWaitsFor, kTransferWaitMs, code, &woken);
    if (ready < 0) return -1;
    // Nothing came: the caller looks at its stop request, then waits again.
    if (ready == 0 && !woken) return 0;
  }
  rxLock.lock();
  if (secure && tlsFailed) {
    rxLock.unlock();
    code = TRANSFER_OK;
    return -1;
  }
  // Cleared for the read to come; recv and recvTLS set it again when they run dry.
  waitReadable = false;
  return 1;
}

void TCPTransport::unlockRx() { rxLock.unlock(); }

// length must not be 0: the system call would then answer 0, which is taken here for a closed
// connection.
int TCPTransport::recv(std::uint8_t* buffer, std::size_t length, int& code) {
  for (int attempt = 1;; ++attempt) {
    const ssize_t got = ::recv(socket, buffer, length, MSG_DONTWAIT);
    if (got > 0) return static_cast<int>(got);
    if (got == 0) {
      code = TRANSFER_CLOSED;
      return -1;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
      readerWaitsFor = POLLIN;
      waitReadable = true;
      return 0;
    }
    // The sixteenth ENOBUFS in one call gives up, after 15 pauses of 333 ms, about 5 seconds in
    // all.
    if (errno != ENOBUFS || attempt >= 16) {
      code = TRANSFER_SYSCALL;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(333));
    wxLogError("tcp recv unable to allocate buffer, you are running out of resources!");
  }
}

int TCPTransport::recvTLS(std::uint8_t* buffer, std::size_t length, int& code) {
  const int got = SSL_read(ssl, buffer, static_cast<int>(length));
  if (got > 0) return got;
  const int error = SSL_get_error(ssl, got);
  if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
    // A TLS read may need to write first, so the next wait is for what the session asked for, not
    // POLLIN as a rule.
    readerWaitsFor = eventsWanted(error);
    waitReadable = true;
    return 0;
  }
  code = error == SSL_ERROR_ZERO_RETURN ? TRANSFER_CLOSED : error;
  return -1;
}

// Called holding both locks; the reader gets the session while this writer waits for room.
int TCPTransport::send(const std::uint8_t* buffer, std::size_t length, int& code) {
  for (;;) {
    // A short count is a success, and the caller goes on from there. MSG_NOSIGNAL makes a write to
    // a closed link fail with EPIPE instead of raising SIGPIPE, which by default ends the process.
    const ssize_t sent = ::send(socket, buffer, length, MSG_NOSIGNAL);
    if (sent >= 0) return static_cast<int>(sent);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      code = TRANSFER_SYSCALL;
      return -1;
    }
    // txLock stays held, so no other writer can slip bytes in between. rxLock is taken back before
    // the result is looked at, so that unlockTx is right on every way out.
    rxLock.unlock();
    const int ready = waitForSocket(POLLOUT, kTransferWaitMs, code, nullptr);
    rxLock.lock();
    if (ready <= 0) return ready;
  }
}

// As send. A retried SSL_write gets the same arguments, as TLS requires; reads may come
// between the tries.
int TCPTransport::sendTLS(const std::uint8_t* buffer, std::size_t length, int& code) {
  for (;;) {
    const int sent = SSL_write(ssl, buffer, static_cast<int>(length));
    if (sent > 0) {
      wakeReaderIfPending();
      return sent;
    }
    const int error = SSL_get_error(ssl, sent);
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
      code = error;
      return -1;
    }
    // Records this write read while renegotiating are the reader's to collect.
    wakeReaderIfPending();
    rxLock.unlock();
    const int ready = waitForSocket(eventsWanted(error), kTransferWaitMs, code, nullptr);
    rxLock.lock();
    // After a 0 the session may still hold an unfinished record: the caller must come back with
    // the same buffer and length, since no mode set here allows another buffer.
    if (ready <= 0) return ready;
  }
}

// For a caller that does its own polling: 0 means nothing yet, and readerWaitsFor then tells
// loopEvents what to ask for.
int TCPTransport::receiveNow(std::uint8_t* buffer, std::size_t length, int& code) {
  std::lock_guard<std::mutex> lock(rxLock);
  if (secure && tlsFailed) {
    code = TRANSFER_OK;
    return -1;
  }
  return secure ? recvTLS(buffer, length, code) : recv(buffer, length, code);
}

// Bytes already taken into the session do not show in a poll of the socket, so a polling caller
// has to ask here before it waits.
bool TCPTransport::holdsUnreadBytes() {
  std::lock_guard<std::mutex> lock(rxLock);
  return secure && ssl && SSL_has_pending(ssl) == 1;
}

// Takes both locks itself, so it must not be called between lockTx and unlockTx. Unlike sendTLS it
// leaves the eventfd alone; bytes that its write took in are found through holdsUnreadBytes.
int TCPTransport::sendNow(const std::uint8_t* buffer, std::size_t length, int& code) {
  std::lock_guard<std::mutex> transmitting(txLock);
  std::lock_guard<std::mutex> lock(rxLock);
  if (secure && tlsFailed) {
    code = TRANSFER_OK;
    return -1;
  }
  if (!secure) {
    for (;;) {
      const ssize_t sent = ::send(socket, buffer, length, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent >= 0) return static_cast<int>(sent);
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        code = TRANSFER_SYSCALL;
        return -1;
      }
      writerWaitsFor = POLLOUT;
      return 0;
    }
  }
  const int sent = SSL_write(ssl, buffer, static_cast<int>(length));
  if (sent > 0) return sent;
  const int error = SSL_get_error(ssl, sent);
  if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
    code = error;
    return -1;
  }
  writerWaitsFor = eventsWanted(error);
  return 0;
}

// With the reader on POLLIN (1) and a blocked writer on POLLOUT (4) the mask is 5. If the TLS
// writer waits for input instead, the mask stays 1, and a writable socket does not end the poll
// again and again for nothing.
short TCPTransport::loopEvents(bool writing) const {
  return static_cast<short>(readerWaitsFor | (writing ? writerWaitsFor.load() : 0));
}

// OpenSSL keeps its error queue per thread, so this must run on the thread whose call failed.
// Emptying the queue also keeps old errors from colouring a later SSL_get_error.
void TCPTransport::log_ssl_errors(const char* direction) {
  const int connection = owner ? owner->connectionId() : 0;
  for (unsigned long error = ERR_get_error(); error != 0; error = ERR_get_error()) {
    char line[256];
    ERR_error_string_n(error, line, sizeof line);
    wxLogMessage("Connection %d SSL error (%s): %s", connection, direction, textFromUtf8OrEmpty(line));
  }
}

void TCPTransport::safe_report_errors(int code, const char* direction) {
  const int connection = owner ? owner->connectionId() : 0;
  switch (code) {
    case TRANSFER_OK:
      return;
    case TRANSFER_CLOSED:
      Transport::safe_report_errors(code, direction);
      return;
    case TRANSFER_SYSCALL:
      // From here on lockTx, lockRx, receiveNow and sendNow refuse a secure link, because a
      // session cannot be used after a fatal error. A plain link ignores the mark.
      tlsFailed = true;
      // An empty queue means that the system call itself failed, which the base class reports;
      // otherwise the queued TLS errors say more.
      if (!secure || ERR_peek_error() == 0) {
        Transport::safe_report_errors(-1, direction);
        return;
      }
      log_ssl_errors(direction);
      return;
    case TRANSFER_TLS_ERROR:
      tlsFailed = true;
      log_ssl_errors(direction);
      return;
    default:
      wxLogWarning("Connection %d %s didnt complete due to SSL error %d", connection, direction, code);
  }
}
