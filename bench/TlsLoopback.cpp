/*
 * Runs both ends of a TLS connection in this process and times the traffic between them. One
 * thread plays the hub and answers messages in the order they arrive, while the calling thread
 * sends rounds of OUT and then IN messages and counts their payload. A fixed-size header starts
 * each message, and its length field tells the hub how many bytes to take or to send. The hub
 * thread borrows the listener and the server context from the caller's stack, so it is joined
 * before either goes away.
 */
#include "bench/TlsLoopback.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "bench/LoopbackSocket.h"
#include "testbed/hubsim/SimCertificates.h"
#include "testbed/hubsim/SimOpenSsl.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kHeader = 33;
constexpr std::uint8_t kOut = 1;
constexpr std::uint8_t kIn = 2;

using Session = std::unique_ptr<SSL, simopenssl::Free>;
using Context = std::unique_ptr<SSL_CTX, simopenssl::Free>;

// SSL_read hands over at most one TLS record's data, so a 64 KiB chunk takes several calls. A
// result of zero or less, from a closed connection or an error, gives up.
bool readAll(SSL* session, std::uint8_t* bytes, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const int got = SSL_read(session, bytes + done, static_cast<int>(count - done));
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// In its default mode SSL_write succeeds only once the whole buffer is written, so no loop is
// needed.
bool writeAll(SSL* session, const std::uint8_t* bytes, std::size_t count) {
  return SSL_write(session, bytes, static_cast<int>(count)) == static_cast<int>(count);
}

std::vector<std::uint8_t> header(std::uint8_t kind, std::size_t length) {
  std::vector<std::uint8_t> bytes(kHeader);
  bytes[0] = kind;
  const auto value = static_cast<std::uint32_t>(length);
  // Little-endian in bytes 1 to 4: a length of 65536 becomes 0, 0, 1, 0. The other 28 bytes stay
  // zero.
  for (int i = 0; i < 4; ++i) bytes[1 + i] = static_cast<std::uint8_t>(value >> (8 * i));
  return bytes;
}

std::size_t lengthOf(const std::vector<std::uint8_t>& bytes) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(bytes[1 + i]) << (8 * i);
  return value;
}

// The hub's side: an acknowledgement for each OUT, header and data for each IN.
void serve(SSL* session) {
  std::vector<std::uint8_t> received(kHeader);
  std::vector<std::uint8_t> data;
  const std::vector<std::uint8_t> ack = header(kOut, 0);
  while (readAll(session, received.data(), kHeader)) {
    const std::size_t length = lengthOf(received);
    data.resize(length);
    // An IN is answered with its own header and whatever the last OUT left in the buffer.
    const bool answered =
        received[0] == kOut
            ? readAll(session, data.data(), length) && writeAll(session, ack.data(), kHeader)
            : writeAll(session, received.data(), kHeader) && writeAll(session, data.data(), length);
    if (!answered) return;
  }
}

Context serverContext() {
  Context context(SSL_CTX_new(TLS_server_method()));
  const SimCertificate& pem = SimCertificates::shared().selfSigned;
  const simopenssl::Certificate certificate = simopenssl::readCertificate(pem.certificatePem);
  const simopenssl::Key key = simopenssl::readKey(pem.keyPem);
  // The context takes its own references to the certificate and key, so the local ones may go at
  // return.
  if (!context || !certificate || !key ||
      SSL_CTX_set_min_proto_version(context.get(), TLS1_3_VERSION) != 1 ||
      SSL_CTX_use_certificate(context.get(), certificate.get()) != 1 ||
      SSL_CTX_use_PrivateKey(context.get(), key.get()) != 1) {
    return nullptr;
  }
  return context;
}

// Bytes moved both ways, or 0 when an exchange failed.
std::size_t drive(SSL* session, std::size_t chunk, std::size_t inFlight, Clock::time_point end) {
  std::vector<std::uint8_t> out = header(kOut, chunk);
  std::mt19937 random(1);
  out.resize(kHeader + chunk);
  for (std::size_t i = kHeader; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(random());
  const std::vector<std::uint8_t> in = header(kIn, chunk);
  std::vector<std::uint8_t> answer(kHeader + chunk);
  std::size_t moved = 0;
  // The time is checked only between rounds, so a round once begun is finished even past the end.
  while (Clock::now() < end) {
    for (std::size_t i = 0; i < inFlight; ++i) {
      if (!writeAll(session, out.data(), out.size())) return 0;
    }
    for (std::size_t i = 0; i < inFlight; ++i) {
      if (!readAll(session, answer.data(), kHeader)) return 0;
    }
    for (std::size_t i = 0; i < inFlight; ++i) {
      if (!writeAll(session, in.data(), in.size())) return 0;
    }
    for (std::size_t i = 0; i < inFlight; ++i) {
      if (!readAll(session, answer.data(), answer.size())) return 0;
    }
    // Headers are left out: 8 messages of 65536 bytes each way add 1048576.
    moved += 2 * chunk * inFlight;
  }
  return moved;
}

}  // namespace

double tlsLoopbackThroughput(std::size_t chunk, std::size_t inFlight,
                             std::chrono::milliseconds length) {
  const Context server = serverContext();
  const Context client(SSL_CTX_new(TLS_client_method()));
  unsigned short port = 0;
  const int listener = server && client ? listenOnLoopback(port) : -1;
  if (listener < 0) return 0;
  std::thread hub([&] {
    const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return;
    prepareLoopbackSocket(connection);
    const Session session(SSL_new(server.get()));
    SSL_set_fd(session.get(), connection);
    if (SSL_accept(session.get()) == 1) serve(session.get());
    ::close(connection);
  });
  const int socket = connectToLoopback(port);
  const Session session(SSL_new(client.get()));
  double megabytesPerSecond = 0;
  if (socket >= 0 && session && SSL_set_fd(session.get(), socket) == 1 &&
      SSL_connect(session.get()) == 1) {
    // Taken after the handshake, which therefore does not lower the rate.
    const auto started = Clock::now();
    const std::size_t moved = drive(session.get(), chunk, inFlight, started + length);
    megabytesPerSecond = static_cast<double>(moved) / 1e6 /
                         std::chrono::duration<double>(Clock::now() - started).count();
  }
  // This ends the hub's blocked read, and shutting down the listener releases an accept that no
  // client reached. Both come before the join, which could otherwise wait forever; the closes come
  // after it, so the hub cannot use a descriptor number that was already released.
  if (socket >= 0) ::shutdown(socket, SHUT_RDWR);
  ::shutdown(listener, SHUT_RDWR);
  hub.join();
  if (socket >= 0) ::close(socket);
  ::close(listener);
  return megabytesPerSecond;
}
