#pragma once
// The TCP connection to one hub, optionally under TLS. A hub link serves it from its one
// event loop (receiveNow, sendNow); a blocking user may have one thread read while another
// writes. Every TLS read and write happens under rxLock, so the two never overlap on one
// session. Neither side holds it while it waits for the socket: a reader waits for data
// unlocked, and a writer lets it go while the socket has no room. So a write never waits for
// a reader to wake, and a reader never waits for a writer's full socket.
#include <atomic>
#include <chrono>
#include <mutex>
#include <openssl/ssl.h>
#include <poll.h>
#include <string>

#include "Transport.h"

class EngineServices;

class TCPTransport : public Transport {
 public:
  // socket: a connected socket, or -1 (lookup services always pass -1).
  TCPTransport(int socket, EngineServices* application, const wxString& host, std::int32_t port, bool secure);
  ~TCPTransport() override;

  bool isClosed() override { return socket < 0; }
  wxString connect() override;
  // Ends the TLS session when it is intact (bounded: a session held by a stuck transfer is
  // not waited for), then shuts the socket down both ways so blocked transfers fail.
  void shutdown() override;
  wxString startTLS() override;
  wxString checkServerCert(const wxString& hubSerial) override;
  // Any thread: the hub certificate's subject and issuer as seen at the handshake; empty
  // for a plain link or before the handshake.
  wxString getPeerCertInfo() override;
  void freeTLS() override;
  bool isOk() override { return setUpOk; }
  void safe_report_errors(int code, const char* direction) override;
  int recv(std::uint8_t* buffer, std::size_t length, int& code) override;
  int recvTLS(std::uint8_t* buffer, std::size_t length, int& code) override;
  int send(const std::uint8_t* buffer, std::size_t length, int& code) override;
  int sendTLS(const std::uint8_t* buffer, std::size_t length, int& code) override;
  int getPeerName(sockaddr_storage& address, socklen_t& length) override;
  int lockTx(int& code) override;
  void unlockTx() override;
  int lockRx(int& code) override;
  void unlockRx() override;
  int receiveNow(std::uint8_t* buffer, std::size_t length, int& code) override;
  bool holdsUnreadBytes() override;
  int sendNow(const std::uint8_t* buffer, std::size_t length, int& code) override;
  int linkDescriptor() const override { return socket; }
  short loopEvents(bool writing) const override;

  // The whole TLS handshake must end within this time from its first step (the key
  // password question is not counted), so a trickling peer cannot hold a connect thread.
  void setHandshakeDeadline(std::chrono::milliseconds deadline) { handshakeDeadline = deadline; }

  // OpenSSL start-up and clean-up for the connection manager.
  static void initOpenSSL();
  static void cleanupOpenSSL();

 private:
  bool connectWithTimeout(int candidate, const sockaddr* address, socklen_t length);
  wxString load_client_cert(const wxString& configuredPath);
  bool useCertificateAndKey(const std::string& pem);
  void keepPeerCertificateText();
  static int sslPasswordCallback(char* buffer, int size, int purpose, void* userData);
  static int ssl_server_verify_callback(int preverified, X509_STORE_CTX* store);
  // Waits until the socket is ready for `events` (POLLIN or POLLOUT) or, with `woken`, until
  // the wake-up is signalled; > 0 socket ready, 0 time out or woken, < 0 failed.
  int waitForSocket(short events, int milliseconds, int& code, bool* woken);
  // The socket readiness a TLS call that returned `error` waits for.
  static short eventsWanted(int error);
  // Tells a reader waiting for the socket that the session holds records for it.
  void wakeReaderIfPending();
  bool drainWake();
  void log_ssl_errors(const char* direction);

  EngineServices* engine;
  std::atomic<int> socket{-1};
  SSL* ssl = nullptr;
  SSL_CTX* sslContext = nullptr;
  wxString peerCertificateText;  // under peerMutex
  std::mutex txLock;
  std::mutex rxLock;
  std::atomic<bool> waitReadable{false};
  // What the reader's wait is for: data, or room for the records its TLS read must send.
  std::atomic<short> readerWaitsFor{POLLIN};
  // What the last write that could not go on waits for.
  std::atomic<short> writerWaitsFor{POLLOUT};
  std::atomic<bool> tlsFailed{false};
  bool setUpOk = false;
  // An eventfd a writer signals when its TLS work left records for the reader.
  int wakeFd = -1;
  std::chrono::milliseconds handshakeDeadline{30000};
};
