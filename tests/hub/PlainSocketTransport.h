#pragma once
#include <atomic>

#include "hub/Transport.h"

// A Transport over an already connected plain socket, for tests of the framing before the
// TCP/TLS transport exists. Reads wait in poll() for at most a second at a time, as the
// real transport's do; TLS operations are not available.
class PlainSocketTransport : public Transport {
 public:
  // Takes ownership of the socket.
  explicit PlainSocketTransport(int connected, Application* app = nullptr);
  ~PlainSocketTransport() override;

  bool isClosed() override { return socket < 0; }
  wxString connect() override { return "connected already"; }
  void shutdown() override;
  wxString startTLS() override { return "no TLS on a plain test socket"; }
  wxString checkServerCert(const wxString&) override { return "no TLS on a plain test socket"; }
  wxString getPeerCertInfo() override { return wxString(); }
  void freeTLS() override {}
  int recv(std::uint8_t* buffer, std::size_t length, int& code) override;
  int recvTLS(std::uint8_t*, std::size_t, int& code) override;
  int send(const std::uint8_t* buffer, std::size_t length, int& code) override;
  int sendTLS(const std::uint8_t*, std::size_t, int& code) override;
  int getPeerName(sockaddr_storage& address, socklen_t& length) override;
  int lockTx(int&) override { return 1; }
  void unlockTx() override {}
  int lockRx(int& code) override;
  void unlockRx() override {}
  int receiveNow(std::uint8_t* buffer, std::size_t length, int& code) override { return recv(buffer, length, code); }
  int sendNow(const std::uint8_t* buffer, std::size_t length, int& code) override;
  int linkDescriptor() const override { return socket; }
  short loopEvents(bool writing) const override;

  std::uint32_t compressionLimitInUse() const { return compressionLimit; }

 private:
  int socket;
};
