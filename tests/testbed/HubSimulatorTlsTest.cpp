// The hub simulator's TLS against a client of plain OpenSSL calls: the handshake, what each
// side presents, the framing and the connection controls over TLS, and the handshakes that
// are meant never to finish.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "TestFrames.h"
#include "TlsTestClient.h"
#include "testbed/hubsim/HubSimulator.h"
#include "testbed/hubsim/SimCertificates.h"
#include "testbed/hubsim/SimCodec.h"

namespace {

using namespace std::chrono_literals;
using namespace testframes;
using Clock = std::chrono::steady_clock;

// Bound of every wait that is expected to succeed; generous for sanitizer builds.
constexpr auto kTlsPatience = 20s;
// Bound of the waits that are expected to see nothing.
constexpr auto kTlsQuiet = 100ms;

const SimCertificates& tlsCertificates() { return SimCertificates::shared(); }

HubSimulator::Options overTls() {
  HubSimulator::Options options;
  options.tls = true;
  return options;
}

// Both bounds are inclusive, so the same version given twice pins the client to it. The client
// certificate is set in every case; whether it is presented depends on the hub asking for one.
TlsTestClient::Settings withVersions(int minimum, int maximum) {
  TlsTestClient::Settings settings;
  settings.minimumVersion = minimum;
  settings.maximumVersion = maximum;
  settings.certificate = tlsCertificates().client;
  return settings;
}

TlsTestClient::Settings anyVersion() { return withVersions(TLS1_2_VERSION, TLS1_3_VERSION); }

Bytes framed(const Bytes& message) {
  return joined(frameHeader(0, static_cast<std::uint32_t>(message.size())), message);
}

// The header holds two little-endian sizes, and the first is zero when the body is raw. Sizes 0
// and 20 make this read 20 more bytes, sizes 12 and 20 make it read 12. A stream that ends early
// or falls silent gives a short result, so callers compare sizes or whole frames before they trust
// an offset.
Bytes readFrame(TlsTestClient& client) {
  const Bytes header = client.read(8, kTlsPatience);
  if (header.size() < 8) return header;
  const std::uint32_t bodySize = le32(header, 0) != 0 ? le32(header, 0) : le32(header, 4);
  return joined(header, client.read(bodySize, kTlsPatience));
}

// Both sides agree on a finished handshake.
void shakeHands(HubSimulator& simulator, TlsTestClient& client) {
  ASSERT_TRUE(client.handshake(kTlsPatience));
  // The hub is asked separately because in TLS 1.3 the client finishes first: its last handshake
  // message may still be on the way when its own call returns.
  ASSERT_TRUE(simulator.handshakeCompleted(kTlsPatience));
}

}  // namespace

TEST(HubSimulatorTls, PresentsAndCapturesCertificatesAndCarriesFramesBothWays) {
  HubSimulator simulator(overTls());
  TlsTestClient client(simulator.port(), anyVersion());
  shakeHands(simulator, client);
  EXPECT_EQ(client.version(), TLS1_3_VERSION);
  EXPECT_EQ(simulator.negotiatedTlsVersion(), TLS1_3_VERSION);
  EXPECT_EQ(client.hubCertificatePem(), tlsCertificates().selfSigned.certificatePem)
      << "without a certificate of its own, the hub presents the shared self-signed one";
  EXPECT_EQ(simulator.clientCertificatePem(), tlsCertificates().client.certificatePem);

  const Bytes small = simcodec::buildMessage(42, 7, {0xAA, 0xBB, 0xCC}, 0x11223344);
  // The body is 0x900000 bytes, 9437184, that do not shrink, so the hub sends it raw when it is
  // sent back below and the frame can be compared with framed(largest) byte for byte.
  const Bytes largest = incompressibleMessage(24, 0x900000, 5);
  ASSERT_TRUE(client.write(framed(small), kTlsPatience));
  ASSERT_TRUE(client.write(framed(largest), kTlsPatience));
  const auto first = simulator.expectMessage(42, kTlsPatience);
  const auto second = simulator.expectMessage(24, kTlsPatience);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(first->bytes, small);
  // Compared as a boolean: a failure must not print megabytes.
  EXPECT_TRUE(second->bytes == largest);

  // A thousand equal bytes shrink well, so this frame has to come back with a nonzero first size,
  // unlike the incompressible one sent after it.
  const Bytes compressible = simcodec::buildMessage(21, 2, Bytes(1000, 0x5A));
  // Written by the sender thread and read only after join, which orders the two accesses; no
  // atomic is needed.
  bool sentAll = false;
  // Sends block until the client took their bytes, and the client reads on this thread.
  std::thread sender([&] {
    // The chain stops at the first send that fails, so sentAll means that all three went out. The
    // last one is three bytes of an unfinished header, which shows that raw bytes pass without
    // framing of their own.
    sentAll = simulator.sendMessage(compressible) && simulator.sendMessage(largest) &&
              simulator.sendRawBytes({0x05, 0x00, 0x00});
  });
  const Bytes packedFrame = readFrame(client);
  const Bytes rawFrame = readFrame(client);
  const Bytes halfFrame = client.read(3, kTlsPatience);
  // Only sizes are judged here and the result is kept, because an assertion that left the test now
  // would destroy a joinable std::thread, and that ends the whole process. The asserting comes
  // after join.
  const bool readAll =
      packedFrame.size() > 8 && rawFrame.size() == largest.size() + 8 && halfFrame.size() == 3;
  if (!readAll) simulator.closeAbruptly();  // frees the sender
  sender.join();
  ASSERT_TRUE(readAll);
  EXPECT_TRUE(sentAll);
  EXPECT_NE(le32(packedFrame, 0), 0u) << "compression works over TLS as without";
  EXPECT_EQ(unpackFrame(packedFrame), compressible);
  EXPECT_TRUE(rawFrame == framed(largest));
  EXPECT_EQ(halfFrame, Bytes({0x05, 0x00, 0x00}));
  EXPECT_TRUE(simulator.tlsFailures().empty());
  EXPECT_TRUE(simulator.frameErrors().empty());
}

// One hub limited to TLS 1.2 first meets a client that insists on 1.3 and then one that accepts
// both; a second hub with default versions meets a client limited to 1.2; a third runs without
// TLS. The refused clients must see an error, not a timeout.
TEST(HubSimulatorTls, KeepsToItsVersionsAndCertificateSettings) {
  HubSimulator::Options olderHub = overTls();
  olderHub.minimumTlsVersion = TLS1_2_VERSION;
  olderHub.maximumTlsVersion = TLS1_2_VERSION;
  olderHub.certificate = tlsCertificates().caSigned;
  olderHub.requestClientCertificate = false;
  HubSimulator older(olderHub);
  {
    TlsTestClient strict(older.port(), withVersions(TLS1_3_VERSION, TLS1_3_VERSION));
    EXPECT_FALSE(strict.handshake(kTlsPatience));
    EXPECT_NE(strict.lastError(), SSL_ERROR_WANT_READ) << "refused, not left waiting";
    // Expected to be false, so this waits out the whole quiet bound on each run; kTlsPatience here
    // would cost 20 seconds.
    EXPECT_FALSE(older.handshakeCompleted(kTlsQuiet));
    EXPECT_TRUE(older.clientClosed(kTlsPatience)) << "a failed handshake ends the connection";
    EXPECT_EQ(older.tlsFailures().size(), 1u);
  }
  // The same hub takes this client after the refused one, so a failed handshake must not stop it
  // from accepting. The client offers 1.2 to 1.3 and the hub only 1.2, which leaves 1.2.
  TlsTestClient tolerant(older.port(), anyVersion());
  shakeHands(older, tolerant);
  EXPECT_EQ(tolerant.version(), TLS1_2_VERSION);
  EXPECT_EQ(older.negotiatedTlsVersion(), TLS1_2_VERSION);
  EXPECT_EQ(tolerant.hubCertificatePem(), tlsCertificates().caSigned.certificatePem);
  EXPECT_FALSE(older.clientCertificatePem().has_value()) << "not asked for, so not presented";
  EXPECT_FALSE(older.sendKeyUpdate()) << "TLS 1.2 has no KeyUpdate";
  const Bytes ping = simcodec::buildMessage(14, 0, {});
  ASSERT_TRUE(tolerant.write(framed(ping), kTlsPatience));
  EXPECT_TRUE(older.expectMessage(14, kTlsPatience).has_value());
  ASSERT_TRUE(older.sendMessage(ping));
  EXPECT_EQ(readFrame(tolerant), framed(ping));

  HubSimulator newer(overTls());
  TlsTestClient outdated(newer.port(), withVersions(TLS1_2_VERSION, TLS1_2_VERSION));
  EXPECT_FALSE(outdated.handshake(kTlsPatience));
  EXPECT_NE(outdated.lastError(), SSL_ERROR_WANT_READ);
  // Zero stands for no finished TLS handshake, here after a refusal and below on a hub without
  // TLS.
  EXPECT_EQ(newer.negotiatedTlsVersion(), 0);
  EXPECT_EQ(newer.tlsFailures().size(), 1u);

  HubSimulator plain;
  EXPECT_FALSE(plain.sendKeyUpdate());
  EXPECT_EQ(plain.negotiatedTlsVersion(), 0);
}

// The order of the three sends matters: one frame under the old keys, the key update, one frame
// under the new keys. Reading both frames unchanged shows that the client switched at the right
// record.
TEST(HubSimulatorTls, SendsAKeyUpdateThatTheClientTakesAndAnswers) {
  HubSimulator simulator(overTls());
  TlsTestClient client(simulator.port(), anyVersion());
  shakeHands(simulator, client);
  const Bytes before = simcodec::buildMessage(20, 1, {1});
  const Bytes during = simcodec::buildMessage(20, 2, {2});
  const Bytes after = simcodec::buildMessage(20, 3, {3});

  ASSERT_TRUE(simulator.sendMessage(before));
  ASSERT_TRUE(simulator.sendKeyUpdate());
  ASSERT_TRUE(simulator.sendMessage(after));
  EXPECT_EQ(readFrame(client), framed(before));
  EXPECT_EQ(readFrame(client), framed(after)) << "the hub's records after its new keys";
  // Checked after the second frame, since the client meets the update only while reading past the
  // first one.
  EXPECT_EQ(client.keyUpdatesReceived(), std::vector<int>{SSL_KEY_UPDATE_REQUESTED});

  // The hub's update requested one in return. The client's answer is looked for only after this
  // write, and it must not request another, or the two sides would go on updating each other.
  ASSERT_TRUE(client.write(framed(during), kTlsPatience));
  EXPECT_EQ(client.keyUpdatesSent(), std::vector<int>{SSL_KEY_UPDATE_NOT_REQUESTED})
      << "the client answered with new keys of its own";
  const auto message = simulator.expectMessage(20, kTlsPatience);
  ASSERT_TRUE(message.has_value()) << "the hub follows the client's new keys";
  EXPECT_EQ(message->bytes, during);
}

// Three clients in turn use one hub, and each connection ends another way: by the client's close
// notification, by the hub dropping a bad message, and by a reset from the hub.
TEST(HubSimulatorTls, EndsDropsAndResetsClientsAsOverPlainTcp) {
  HubSimulator simulator(overTls());
  {
    TlsTestClient leaving(simulator.port(), anyVersion());
    shakeHands(simulator, leaving);
    // Shows that the hub still counts the client as connected, so the true below comes from the
    // notification.
    EXPECT_FALSE(simulator.clientClosed(kTlsQuiet));
    leaving.notifyClose();
    EXPECT_TRUE(simulator.clientClosed(kTlsPatience)) << "the close notification alone ends it";
  }
  {
    TlsTestClient faulty(simulator.port(), anyVersion());
    shakeHands(simulator, faulty);
    // The header announces 32 bytes and 32 follow, so the framing agrees with itself; it is the
    // all-zero message inside that the hub has to reject.
    ASSERT_TRUE(faulty.write(joined(frameHeader(0, 32), Bytes(32)), kTlsPatience));
    EXPECT_TRUE(faulty.read(1, kTlsPatience).empty());
    EXPECT_NE(faulty.lastError(), SSL_ERROR_WANT_READ) << "dropped, not left waiting";
    EXPECT_EQ(simulator.frameErrors().size(), 1u);
  }
  TlsTestClient reset(simulator.port(), anyVersion());
  shakeHands(simulator, reset);
  const Bytes ping = simcodec::buildMessage(14, 0, {});
  ASSERT_TRUE(simulator.sendMessage(ping));
  // Reading a whole frame first proves that the connection works and takes the sent message off
  // the stream before the reset.
  EXPECT_EQ(readFrame(reset), framed(ping));
  simulator.closeAbruptly();
  EXPECT_TRUE(reset.read(1, kTlsPatience).empty());
  // A reset reaches OpenSSL as a failed system call, with the cause left in errno; a close
  // notification would give SSL_ERROR_ZERO_RETURN instead.
  EXPECT_EQ(reset.lastError(), SSL_ERROR_SYSCALL);
  EXPECT_EQ(reset.lastErrno(), ECONNRESET);
  EXPECT_FALSE(simulator.sendMessage(ping));
}

TEST(HubSimulatorTls, StopsTakingBytesButStillSendsWhenToldTo) {
  HubSimulator simulator(overTls());
  TlsTestClient client(simulator.port(), anyVersion());
  shakeHands(simulator, client);
  // Only after the handshake, which needs the hub to read.
  simulator.stopReading();
  const Bytes message = simcodec::buildMessage(22, 1, randomBytes(65536, 3));
  // The client repeats a frame of about 64 KiB until the socket buffers on both ends are full. The
  // bound of 256 MiB only keeps the loop finite if the hub were still reading.
  EXPECT_TRUE(client.writeUntilBlocked(framed(message), 256u << 20));
  EXPECT_TRUE(simulator.received().empty());
  const Bytes ping = simcodec::buildMessage(14, 0, {});
  ASSERT_TRUE(simulator.sendMessage(ping));
  EXPECT_EQ(readFrame(client), framed(ping));
}

// The first hub never answers the handshake, the second answers so slowly that it cannot finish in
// time. In both cases the client must be left waiting for more, not refused.
TEST(HubSimulatorTls, StalledAndTrickledHandshakesDoNotComplete) {
  HubSimulator::Options silent = overTls();
  silent.handshakeStall = true;
  HubSimulator stalled(silent);
  TlsTestClient waiting(stalled.port(), anyVersion());
  EXPECT_FALSE(waiting.handshake(kTlsQuiet));
  EXPECT_EQ(waiting.lastError(), SSL_ERROR_WANT_READ) << "still waiting, not refused";
  EXPECT_EQ(waiting.bytesReceived(), 0u);
  // The TCP connection itself is accepted, so what hangs is the TLS handshake alone.
  EXPECT_TRUE(stalled.waitForClient(kTlsPatience));
  EXPECT_FALSE(stalled.handshakeCompleted(kTlsQuiet));
  EXPECT_FALSE(stalled.sendMessage(simcodec::buildMessage(14, 0, {})))
      << "nothing goes out before the handshake";

  HubSimulator::Options slow = overTls();
  slow.handshakeTrickle = 200ms;
  HubSimulator trickling(slow);
  TlsTestClient patient(trickling.port(), anyVersion());
  bool completed = false;
  const auto deadline = Clock::now() + kTlsPatience;
  // The handshake is resumed in slices of 100 ms until the first byte has arrived, so the checks
  // below do not depend on how soon the hub starts.
  while (!completed && patient.bytesReceived() == 0 && Clock::now() < deadline) {
    completed = patient.handshake(kTlsQuiet);
  }
  EXPECT_GT(patient.bytesReceived(), 0u) << "the hub answers, byte by byte";
  EXPECT_FALSE(completed);
  // Another 500 ms at one byte per 200 ms brings two or three bytes, while a TLS record header
  // alone takes five.
  EXPECT_FALSE(patient.handshake(5 * kTlsQuiet));
  EXPECT_EQ(patient.lastError(), SSL_ERROR_WANT_READ);
  EXPECT_FALSE(trickling.handshakeCompleted(kTlsQuiet));
}
