#pragma once
// A TLS client of plain OpenSSL calls on a loopback socket, to check the simulator's TLS from
// outside. It never verifies the hub: what the hub presents is for the test to look at. The
// socket does not block, and every wait ends at the caller's limit.
//
// One thread uses an object at a time.
#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "testbed/hubsim/SimCertificate.h"
#include "testbed/hubsim/SimOpenSsl.h"

class TlsTestClient {
 public:
  struct Settings {
    int minimumVersion = TLS1_2_VERSION;
    int maximumVersion = TLS1_3_VERSION;
    SimCertificate certificate;  // empty: the client presents none
  };

  // Connected to 127.0.0.1 at the port; the handshake is left to handshake().
  TlsTestClient(std::uint16_t port, const Settings& settings);
  ~TlsTestClient();
  TlsTestClient(const TlsTestClient&) = delete;
  TlsTestClient& operator=(const TlsTestClient&) = delete;

  bool handshake(std::chrono::milliseconds limit);
  bool write(const std::vector<std::uint8_t>& bytes, std::chrono::milliseconds limit);
  // Exactly count bytes, or fewer when the stream ends, fails or the limit runs out.
  std::vector<std::uint8_t> read(std::size_t count, std::chrono::milliseconds limit);
  // Writes the bytes over and over until the socket takes no more; true when that point came
  // within `bound` bytes.
  bool writeUntilBlocked(const std::vector<std::uint8_t>& bytes, std::size_t bound);
  // Sends the close notification; the socket stays open.
  void notifyClose();

  int version() const;
  std::string hubCertificatePem() const;
  // The last failure of a read: an SSL_get_error code, with errno for SSL_ERROR_SYSCALL.
  int lastError() const { return error; }
  int lastErrno() const { return systemError; }
  // Bytes taken off the socket, whether or not they made a whole record yet.
  std::uint64_t bytesReceived() const;
  // KeyUpdate messages seen, each with its request_update field (1: update requested).
  const std::vector<int>& keyUpdatesReceived() const { return updatesIn; }
  const std::vector<int>& keyUpdatesSent() const { return updatesOut; }

 private:
  static void noteMessage(int outgoing, int version, int contentType, const void* data,
                          std::size_t size, SSL* session, void* client);
  // Waits for what the last call said it wants; false at the deadline or on a failure.
  bool waitFor(int result, std::chrono::steady_clock::time_point deadline);

  int fd;
  std::unique_ptr<SSL_CTX, simopenssl::Free> context;
  std::unique_ptr<SSL, simopenssl::Free> session;
  int error = SSL_ERROR_NONE;
  int systemError = 0;
  std::vector<int> updatesIn;
  std::vector<int> updatesOut;
};
