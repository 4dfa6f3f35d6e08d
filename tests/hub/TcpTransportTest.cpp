// The TCP/TLS transport against the hub simulator over loopback: TLS settings, the client
// certificate the hub receives (and what stands in its file's place), hub-certificate
// verification and pinning, the refusals before any connection, and the reader/writer
// hand-off under load.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/filename.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include "CapturingLog.h"
#include "StubTransportOwner.h"
#include "core/CertificateFiles.h"
#include "core/TextHelpers.h"
#include "hub/AddressResolution.h"
#include "hub/ClientCertificate.h"
#include "hub/TCPTransport.h"
#include "testbed/hubsim/HubSimulator.h"
#include "testbed/hubsim/SimCertificates.h"
#include "testbed/hubsim/SimCodec.h"
#include "testbed/support/StandaloneApplication.h"
#include "testbed/support/TempDir.h"
#include "tests/support/PlacedInstead.h"
#include "tests/support/ScopedEnv.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using std::chrono::milliseconds;
// Upper limit for each wait on the hub's side: client arrival, handshake end, expected message.
// readMsg takes no such limit, so a read that is never satisfied hangs the test instead of failing
// it.
constexpr milliseconds kTransportBound{20000};

// Both ends of the version range are fixed here. With maximumVersion at TLS1_2_VERSION the range
// shrinks to that single version, so whether a connection succeeds depends only on the lowest
// version the client accepts.
std::unique_ptr<HubSimulator> tlsHub(const SimCertificate& certificate, int maximumVersion = TLS1_3_VERSION) {
  HubSimulator::Options options;
  options.tls = true;
  options.certificate = certificate;
  options.minimumTlsVersion = TLS1_2_VERSION;
  options.maximumTlsVersion = maximumVersion;
  return std::make_unique<HubSimulator>(options);
}

// The C++ standard fixes the output of mt19937, so the same size and seed give the same bytes on
// every call. A checker can therefore rebuild the expected message from its index instead of
// sharing data with the sending thread. The random bytes also keep LZ4 from shrinking large
// messages.
Bytes seededPayload(std::size_t size, std::uint32_t seed) {
  Bytes bytes(size);
  std::mt19937 random(seed);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

// sendMsg takes the buffer by non-const reference, so each send gets its own heap copy and the
// test keeps the original Bytes to compare with.
MessageBuffer toBuffer(const Bytes& message) {
  MessageBuffer buffer(new std::uint8_t[message.size()]);
  std::copy(message.begin(), message.end(), buffer.get());
  return buffer;
}

// A MessageBuffer carries no length, so the size is read from the message's own header. The buffer
// must not be null, which is why the tests assert that before calling this.
Bytes bytesOf(const MessageBuffer& message) {
  return Bytes(message.get(), message.get() + messageTotalSize(message.get()));
}

// Each test gets its own configuration directory, application and owner. Transports and hubs are
// locals of the test bodies, so they are gone before the app and owner that the transports point
// to.
class TcpTransport : public testing::Test {
 protected:
  // The 4096-bit client key takes seconds to make: one for the whole suite, copied into
  // every test's configuration directory.
  static void SetUpTestSuite() {
    sharedCertificates = new TempDir;
    // The first argument ends up as the common name in the subject, which the first test checks
    // from the hub's side.
    ASSERT_TRUE(createClientCertificate("CN", sharedCertificates->file("rmxu_client_cert.pem")));
  }
  static void TearDownTestSuite() {
    delete sharedCertificates;
    sharedCertificates = nullptr;
  }
  void SetUp() override {
    // With the file already in place, startTLS loads it and has no key to generate. The test of
    // two first TLS starts needs the opposite and so builds its own empty directory and
    // application.
    wxCopyFile(sharedCertificates->file("rmxu_client_cert.pem"), config.file("rmxu_client_cert.pem"));
  }
  // The resolver is installed through a free function and not on the fixture, so without this
  // reset one test's lambda would still answer lookups in the next.
  void TearDown() override { setLocalNameResolver(nullptr); }

  // Returns a transport that has its owner but is not yet connected, so a test can still change
  // settings such as the handshake deadline. All transports made here share one owner, and so its
  // stop and error flags.
  std::unique_ptr<TCPTransport> transportTo(const wxString& host, std::uint16_t port, bool secure) {
    auto transport = std::make_unique<TCPTransport>(-1, &app, host, port, secure);
    transport->setOwner(&owner);
    return transport;
  }
  // Connects (and starts TLS when secure); the text is empty on success.
  wxString open(TCPTransport& transport) {
    // startTLS runs only after a successful connect, so the text of a failed connect is returned
    // as it is and never replaced by a later TLS error.
    wxString result = transport.connect();
    if (result.empty() && transport.isSecure()) result = transport.startTLS();
    return result;
  }

  // Unlike tlsHub, this leaves the certificate and the version range at the simulator's defaults,
  // for tests that care about traffic and not about TLS settings.
  static HubSimulator::Options plainOrTls(bool secure) {
    HubSimulator::Options options;
    options.tls = secure;
    return options;
  }
  // Connected, and both ends know it (over TLS: the hub has finished its handshake).
  bool linked(TCPTransport& transport, HubSimulator& hub) {
    // The order matters: each step waits for something the one before it started. In TLS 1.3 the
    // client can finish its handshake before the server has processed the client's last flight, so
    // a successful open alone does not prove that the hub is ready.
    return open(transport).empty() && hub.waitForClient(kTransportBound) &&
           (!transport.isSecure() || hub.handshakeCompleted(kTransportBound));
  }

  static TempDir* sharedCertificates;
  TempDir config;
  // Built from config.path(), so config must stay declared above it: members are constructed in
  // declaration order and destroyed in reverse, which also keeps the directory alive as long as
  // the application.
  StandaloneApplication app{config.path()};
  StubTransportOwner owner;
};

TempDir* TcpTransport::sharedCertificates = nullptr;

}  // namespace

TEST_F(TcpTransport, TlsCarriesMessagesAndPresentsTheClientCertificate) {
  auto hub = tlsHub(SimCertificates::shared().selfSigned);
  auto transport = transportTo("127.0.0.1", hub->port(), true);
  ASSERT_EQ(open(*transport), "");
  ASSERT_TRUE(hub->handshakeCompleted(kTransportBound));
  // The key update further down exists only in TLS 1.3, so this check is also a precondition for
  // that part of the test.
  EXPECT_EQ(hub->negotiatedTlsVersion(), TLS1_3_VERSION);

  const auto presented = hub->clientCertificatePem();
  ASSERT_TRUE(presented.has_value());
  // The BIO reads straight from the string's memory without copying it, so presented has to
  // outlive the parsing. The parsed X509 is an object of its own, which is why the BIO can be
  // freed before the certificate is examined.
  BIO* bio = BIO_new_mem_buf(presented->data(), static_cast<int>(presented->size()));
  X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(certificate, nullptr);
  char subject[256];
  X509_NAME_oneline(X509_get_subject_name(certificate), subject, sizeof subject);
  // X509_NAME_oneline writes each part as /type=value: the first CN is the attribute type, the
  // second the name given in SetUpTestSuite.
  EXPECT_STREQ(subject, "/CN=CN");
  EXPECT_EQ(ASN1_INTEGER_get(X509_get0_serialNumber(certificate)), 5);
  X509_free(certificate);

  EXPECT_TRUE(transport->getPeerCertInfo().StartsWith("SSL Subject:"));
  EXPECT_EQ(transport->getPeerAddressString(), "127.0.0.1");
  const Bytes out = simcodec::buildMessage(22, 3, seededPayload(5000, 1));
  MessageBuffer outgoing = toBuffer(out);
  ASSERT_TRUE(transport->sendMsg(outgoing));
  const auto seen = hub->expectMessage(22, kTransportBound);
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->bytes, out);
  // A TLS record carries at most 16384 bytes of plaintext, so these 70000 random bytes need at
  // least five records and readMsg has to join them. The 5000 bytes sent the other way fit into
  // one.
  const Bytes in = simcodec::buildMessage(17, 4, seededPayload(70000, 2));
  ASSERT_TRUE(hub->sendMessage(in));
  const MessageBuffer received = transport->readMsg();
  ASSERT_NE(received, nullptr);
  EXPECT_EQ(bytesOf(received), in);

  // A key update from the hub mid-stream changes nothing for the messages.
  ASSERT_TRUE(hub->sendKeyUpdate());
  // The same message as before the update, so a difference in the result can only come from the
  // changed keys.
  ASSERT_TRUE(hub->sendMessage(in));
  const MessageBuffer afterUpdate = transport->readMsg();
  ASSERT_NE(afterUpdate, nullptr);
  EXPECT_EQ(bytesOf(afterUpdate), in);
  // The client's direction is checked too, because a key update may ask the receiver to renew its
  // own sending keys as well.
  MessageBuffer again = toBuffer(out);
  ASSERT_TRUE(transport->sendMsg(again));
  EXPECT_TRUE(hub->expectMessage(22, kTransportBound).has_value());
  transport->shutdown();
}

TEST_F(TcpTransport, TlsTwelveOnlyWithTheExactSetting) {
  struct Case {
    const char* setting;
    bool connects;
  };
  // The hub offers nothing above TLS 1.2, so a case connects only if the setting lowers the
  // client's minimum. The null case must come first, since written settings stay in app for later
  // rounds. The two misspellings follow the working value and must fail again, which shows that
  // the setting is matched by exact case and punctuation and is read afresh for each new
  // transport.
  const Case cases[] = {{nullptr, false}, {"TLS-1_2", true}, {"tls-1_2", false}, {"TLS-1.2", false}, {"TLS-1_3", false}};
  for (const Case& c : cases) {
    if (c.setting) app.configWriteString("/General/TLSMinimumVersion", c.setting);
    auto hub = tlsHub(SimCertificates::shared().selfSigned, TLS1_2_VERSION);
    auto transport = transportTo("127.0.0.1", hub->port(), true);
    const wxString result = open(*transport);
    EXPECT_EQ(result.empty(), c.connects) << (c.setting ? c.setting : "(default)") << ": " << result;
    if (c.connects) {
      EXPECT_EQ(hub->negotiatedTlsVersion(), TLS1_2_VERSION);
    }
  }
}

TEST_F(TcpTransport, HubCertificatesAreVerifiedAndPinned) {
  const SimCertificates& certificates = SimCertificates::shared();
  {
    auto hub = tlsHub(certificates.selfSigned);
    auto transport = transportTo("127.0.0.1", hub->port(), true);
    ASSERT_EQ(open(*transport), "");
    EXPECT_EQ(transport->checkServerCert("SN-1"), "");  // pinned on first use
    EXPECT_TRUE(wxFileName::FileExists(config.file("rmxucerts/SN-1.pem")));
  }
  {
    // The same certificate now meets the pin that the block above stored under SN-1, so the three
    // blocks depend on running in this order within one configuration directory.
    auto hub = tlsHub(certificates.selfSigned);
    auto transport = transportTo("127.0.0.1", hub->port(), true);
    ASSERT_EQ(open(*transport), "");
    EXPECT_EQ(transport->checkServerCert("SN-1"), "");
  }
  {
    auto hub = tlsHub(certificates.otherKey);
    auto transport = transportTo("127.0.0.1", hub->port(), true);
    // The handshake itself succeeds with the other key. Only checkServerCert notices the change,
    // so an empty result from open does not mean that the hub is the one seen before.
    ASSERT_EQ(open(*transport), "");
    EXPECT_EQ(transport->checkServerCert("SN-1"), "Cert DOES NOT match previous connection cert");
  }
  const wxString caFile = config.file("ca.pem");
  TempDir::write(caFile, certificates.ca.certificatePem);
  struct Case {
    const char* name;
    // A reference, not a copy: it points into the shared certificate set, which has to outlive the
    // table.
    const SimCertificate& certificate;
    bool withCaFile;
    const char* failure;  // nullptr: connects
  };
  // An expired certificate gets its own text whether or not its issuer is trusted, while the other
  // two failures end in the general SSL_connect error. The unknown issuer differs from the
  // self-signed hub above, which connects without any CA file.
  const Case cases[] = {
      {"expired", certificates.expired, false, "EXPIRED CERTIFICATE"},
      {"not yet valid", certificates.notYetValid, false, "SSL_connect error"},
      {"unknown issuer", certificates.caSigned, false, "SSL_connect error"},
      {"issuer trusted by the CA file", certificates.caSigned, true, nullptr},
      {"trusted issuer, expired", certificates.caSignedExpired, true, "EXPIRED CERTIFICATE"},
  };
  for (const Case& c : cases) {
    // Written in every round, including those without a CA file, so that a trusted issuer set for
    // one case cannot carry over into another.
    app.configWriteString("/General/SSLCAFile", c.withCaFile ? caFile : wxString());
    auto hub = tlsHub(c.certificate);
    auto transport = transportTo("127.0.0.1", hub->port(), true);
    const wxString result = open(*transport);
    if (c.failure) {
      EXPECT_TRUE(result.Contains(c.failure)) << c.name << ": " << result;
    } else {
      EXPECT_EQ(result, "") << c.name;
    }
  }
}

TEST_F(TcpTransport, AHandshakeThatNeverEndsEndsAtTheDeadline) {
  for (const bool stall : {true, false}) {
    HubSimulator::Options options;
    options.tls = true;
    options.handshakeStall = stall;
    // The trickle case shows that the deadline covers the handshake as a whole. At 200 ms,
    // progress comes well inside the 1500 ms, so a timeout restarted by each arrival would not run
    // out and the test would not see the expected text.
    options.handshakeTrickle = stall ? milliseconds(0) : milliseconds(200);
    HubSimulator hub(options);
    auto transport = transportTo("127.0.0.1", hub.port(), true);
    // Has to be set before open, because startTLS runs inside it.
    transport->setHandshakeDeadline(milliseconds(1500));
    EXPECT_EQ(open(*transport), wxString::Format("SSL_connect timed out while connecting to 127.0.0.1:%d", hub.port()))
        << (stall ? "stall" : "trickle");
  }
}

TEST_F(TcpTransport, RefusalsComeBeforeAnyConnection) {
  HubSimulator hub;
  const int port = hub.port();
  // No resolver is installed at this point, so the .local name cannot be resolved and the connect
  // fails, although a hub is listening on that port.
  auto local = transportTo("hub.local.", port, false);
  EXPECT_EQ(local->connect(), wxString::Format("Could not connect to hub.local.:%d", port));
  setLocalNameResolver([](const wxString& host, const wxString& portText, bool) {
    // The resolver must receive the name just as it was given, with its capitals and its trailing
    // dot.
    EXPECT_EQ(host, "Hub.LOCAL.");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(toInt(portText)));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ResolvedAddress resolved;
    resolved.family = AF_INET;
    resolved.socketType = SOCK_STREAM;
    resolved.protocol = IPPROTO_TCP;
    // The result holds a general address, so the IPv4 structure is copied in as raw bytes and
    // length says how many of them count.
    std::memcpy(&resolved.address, &address, sizeof address);
    resolved.length = sizeof address;
    return std::vector<ResolvedAddress>{resolved};
  });
  auto resolved = transportTo("Hub.LOCAL.", port, false);
  EXPECT_EQ(resolved->connect(), "");
  EXPECT_TRUE(hub.waitForClient(kTransportBound));

  auto mac = transportTo("aa:bb:cc:dd:ee:ff", port, false);
  EXPECT_EQ(mac->connect(), wxString::Format("Error 'MAC error' getaddrinfo failed for aa:bb:cc:dd:ee:ff:%d", port));

  // Answers true only when asked by address, so the refusal below also shows that the transport
  // makes that kind of query and passes on the numeric port.
  app.hiddenHubCheck = [&](const wxString& address, std::uint32_t hiddenPort, bool byName) {
    return !byName && address == "127.0.0.1" && hiddenPort == static_cast<std::uint32_t>(port);
  };
  HubSimulator untouched;
  auto hidden = transportTo("127.0.0.1", port, false);
  // A hub does listen on this port and accepted a client earlier in the test, so the refusal comes
  // from the hidden check and not from a failed connection.
  EXPECT_EQ(hidden->connect(), wxString::Format("Hub 127.0.0.1:%d is hidden", port));
  EXPECT_TRUE(hidden->isHiddenHub());
  EXPECT_TRUE(hidden->isClosed());
}

TEST_F(TcpTransport, AnAddressThatNeverAnswersFailsAfterItsWait) {
  // A listener whose queue is full drops new connection attempts, so the connect waits.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port is left at zero, so the system picks a free one and getsockname has to read it back
  // before anyone can connect.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  // Nobody ever calls accept on this socket. With a backlog of 0 Linux still queues one finished
  // connection, so the four fillers are more than enough to fill it.
  ASSERT_EQ(listen(listener, 0), 0);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    // Non-blocking, because a filler that finds the queue full would otherwise wait in its own
    // connect and hold up the test.
    const int filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
    fillers.push_back(filler);
  }
  auto transport = transportTo("127.0.0.1", ntohs(address.sin_port), false);
  EXPECT_EQ(transport->connect(), wxString::Format("Could not connect to 127.0.0.1:%d", ntohs(address.sin_port)));
  // The fillers are closed only after the transport has given up, since they are what keeps the
  // queue full during its attempt.
  for (int filler : fillers) close(filler);
  close(listener);
}

TEST_F(TcpTransport, AWaitingWriterNeverStallsTheReader) {
  for (const bool secure : {false, true}) {
    HubSimulator hub(plainOrTls(secure));
    auto transport = transportTo("127.0.0.1", hub.port(), secure);
    ASSERT_TRUE(linked(*transport, hub));
    // Comes after linked, because a hub that stopped reading earlier could not finish the TLS
    // handshake.
    hub.stopReading();
    // The writer fills the socket buffers and then waits in its send.
    std::atomic<bool> writerDone{false};
    std::thread writer([&] {
      // 200 messages of 64 KiB are about 12.5 MiB. The payloads are random, so compression cannot
      // shrink them to fit the socket buffers, and the loop ends early when shutdown makes sendMsg
      // return false.
      for (int i = 0; i < 200; ++i) {
        MessageBuffer big = toBuffer(
            simcodec::buildMessage(22, 0, seededPayload(64 * 1024, static_cast<std::uint32_t>(i))));
        if (!transport->sendMsg(big)) break;
      }
      writerDone = true;
    });
    const Bytes note = simcodec::buildMessage(27, 0, seededPayload(64, 9));
    std::thread hubSender([&] { hub.sendMessage(note); });
    // This has to return while the writer is still stuck in sendMsg. If a waiting send kept the
    // reader out, the test would hang here.
    const MessageBuffer received = transport->readMsg();
    ASSERT_NE(received, nullptr) << (secure ? "tls" : "plain");
    EXPECT_EQ(bytesOf(received), note);
    // Must come before the joins: the hub no longer reads, so the writer would otherwise stay in
    // its send and join would wait forever.
    transport->shutdown();  // releases the waiting writer
    writer.join();
    hubSender.join();
    EXPECT_TRUE(writerDone);
  }
}

TEST_F(TcpTransport, BothDirectionsUnderLoadStayByteExact) {
  for (const bool secure : {false, true}) {
    HubSimulator hub(plainOrTls(secure));
    auto transport = transportTo("127.0.0.1", hub.port(), secure);
    ASSERT_TRUE(linked(*transport, hub));
    constexpr int kMessages = 150;
    // Client payloads use seeds 0 to 149 and hub payloads 1000 to 1149, so a message that turned
    // up in the wrong direction or out of turn could not pass for the expected one.
    std::thread clientWriter([&] {
      for (int i = 0; i < kMessages; ++i) {
        MessageBuffer message = toBuffer(
            simcodec::buildMessage(22, static_cast<std::uint32_t>(i),
                                   seededPayload(64 * 1024, static_cast<std::uint32_t>(i))));
        // Inside a lambda a failed ASSERT leaves only the lambda: the writer thread stops, while
        // the test body goes on until its own checks fail.
        ASSERT_TRUE(transport->sendMsg(message));
      }
    });
    std::thread hubWriter([&] {
      for (int i = 0; i < kMessages; ++i) {
        ASSERT_TRUE(hub.sendMessage(simcodec::buildMessage(
            17, static_cast<std::uint32_t>(i),
            seededPayload(64 * 1024, 1000u + static_cast<std::uint32_t>(i)))));
      }
    });
    // Each round takes one message from either direction, so both streams keep draining while the
    // two writers run. The expected bytes are rebuilt from i, so the comparison checks order as
    // well as content: message i must be the i-th to arrive.
    for (int i = 0; i < kMessages; ++i) {
      const MessageBuffer received = transport->readMsg();
      ASSERT_NE(received, nullptr) << i;
      EXPECT_EQ(
          bytesOf(received),
          simcodec::buildMessage(17, static_cast<std::uint32_t>(i),
                                 seededPayload(64 * 1024, 1000u + static_cast<std::uint32_t>(i))));
      const auto seen = hub.expectMessage(22, kTransportBound);
      ASSERT_TRUE(seen.has_value()) << i;
      EXPECT_EQ(seen->address(), static_cast<std::uint32_t>(i));
      EXPECT_EQ(seen->bytes,
                simcodec::buildMessage(22, static_cast<std::uint32_t>(i),
                                       seededPayload(64 * 1024, static_cast<std::uint32_t>(i))));
    }
    clientWriter.join();
    hubWriter.join();
    EXPECT_TRUE(hub.frameErrors().empty());
  }
}

TEST_F(TcpTransport, TwoFirstTlsStartsCreateOneClientCertificate) {
  TempDir fresh;
  // This directory has no certificate copied into it, so both transports start without one and
  // compete to create it.
  StandaloneApplication freshApp(fresh.path());
  // One simulated hub each: a simulator serves one client at a time.
  std::unique_ptr<HubSimulator> hubs[2] = {tlsHub(SimCertificates::shared().selfSigned),
                                           tlsHub(SimCertificates::shared().selfSigned)};
  std::vector<std::unique_ptr<TCPTransport>> transports;
  for (int i = 0; i < 2; ++i) {
    transports.push_back(std::make_unique<TCPTransport>(-1, &freshApp, "127.0.0.1", hubs[i]->port(), true));
    transports.back()->setOwner(&owner);
    // Both connections are made one after the other beforehand, so that the threads overlap in
    // startTLS, where the certificate is created.
    ASSERT_EQ(transports.back()->connect(), "");
  }
  wxString results[2];
  // Each thread writes its own element of results, and the elements are read only after both
  // joins, so no lock is needed.
  std::thread first([&] { results[0] = transports[0]->startTLS(); });
  std::thread second([&] { results[1] = transports[1]->startTLS(); });
  first.join();
  second.join();
  EXPECT_EQ(results[0], "");
  EXPECT_EQ(results[1], "");
  const wxString file = fresh.file("rmxu_client_cert.pem");
  const wxString text = TempDir::read(file);
  EXPECT_EQ(text.Find("BEGIN RSA PRIVATE KEY"), text.rfind("BEGIN RSA PRIVATE KEY"));  // written once
  struct stat info {};
  ASSERT_EQ(stat(file.fn_str(), &info), 0);
  // The mask drops the file type bits from st_mode. What remains must be read and write for the
  // owner alone, since the file holds the private key.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Run through sudo, the client certificate lies in the home of the person who ran it: a link
// there to a certificate and key of root's is refused, never presented to a hub; a named pipe
// or a huge file is refused in every run, and neither holds up the TLS start. Without sudo a
// person's own link still leads to their certificate.
TEST_F(TcpTransport, WhatStandsInTheClientCertificatesPlaceIsPresentedOnlyWhereThatIsSafe) {
  const wxString rootsOwn = sharedCertificates->file("rmxu_client_cert.pem");
  const wxString tooLarge =
      wxString::Format("it is larger than %zu bytes", CertificateFiles::kLargestCertificate);
  // Each entry ends with two expected refusals, the first for a run through sudo and the second
  // for an ordinary run. An empty text means that the certificate is accepted, as for the link in
  // an ordinary run.
  const std::vector<PlacedInstead> cases = {
      {"a link to root's certificate",
       [&](const wxString& path) { EXPECT_EQ(symlink(rootsOwn.fn_str(), path.fn_str()), 0); },
       "it is a symbolic link", ""},
      {"a named pipe", [](const wxString& path) { EXPECT_TRUE(makePipe(path.ToStdString())); },
       "it is not a regular file", "it is not a regular file"},
      {"a certificate padded past the bound",
       [&](const wxString& path) {
         // The genuine certificate comes first and the padding alone is as long as the bound, so
         // the file exceeds it by the certificate's own length plus one. Its content would load,
         // which leaves size as the only ground for refusal.
         TempDir::write(path, TempDir::read(rootsOwn) +
                                  wxString('#', CertificateFiles::kLargestCertificate) + "\n");
       },
       tooLarge, tooLarge},
  };
  const wxString path = config.file("rmxu_client_cert.pem");
  readEachPlacement(cases, path, [&](const wxString& refused) {
    // A new hub for every placement, because a simulator serves one client at a time.
    auto hub = tlsHub(SimCertificates::shared().selfSigned);
    auto transport = transportTo("127.0.0.1", hub->port(), true);
    const wxString result = open(*transport);
    if (refused.empty()) {
      EXPECT_EQ(result, "");
      // The certificate is asked for only after the hub has finished its handshake, since the
      // client's success alone does not mean that the hub has already received it.
      EXPECT_TRUE(hub->handshakeCompleted(kTransportBound));
      EXPECT_TRUE(hub->clientCertificatePem().has_value());
    } else {
      EXPECT_EQ(result, "Unable to load client certificate " + path + ": " + refused);
    }
    transport->shutdown();
  });
}

// Run through sudo, a configured client certificate that is not there is never made: the
// person's path may lead through their link into a folder of the system's ("L/.." is the
// folder that holds the link's target, whatever the text says), or name one outright. The TLS
// start fails at once, saying why, and nothing appears there.
TEST_F(TcpTransport, ForASudoCallerAConfiguredCertificateThatIsNotThereIsNeverMade) {
  TempDir system;
  ASSERT_TRUE(wxFileName::Mkdir(system.file("sub")));
  // The system resolves L first, so L/../victim.pem means victim.pem in the system folder.
  // Shortening the path as text would give victim.pem in the configuration directory instead and
  // miss where the file would really land.
  ASSERT_EQ(symlink(system.file("sub").fn_str(), config.file("L").fn_str()), 0);
  const ScopedEnv sudoUser("SUDO_UID", "0");
  const ScopedEnv sudoGroup("SUDO_GID", "0");
  for (const wxString& configured : {config.file("L/../victim.pem"), system.file("other.pem")}) {
    SCOPED_TRACE(configured.ToStdString());
    // A new log for each path, so the message from the first round cannot satisfy the check in the
    // second.
    CapturingLog log;
    ASSERT_TRUE(app.configWriteString("/General/SSLClientCert", configured));
    auto hub = tlsHub(SimCertificates::shared().selfSigned);
    auto transport = transportTo("127.0.0.1", hub->port(), true);
    EXPECT_EQ(open(*transport),
              "Unable to load client certificate " + configured + ": it does not exist");
    EXPECT_TRUE(log.contains("Client certificate " + configured + " not made: run through sudo, "));
    transport->shutdown();
  }
  std::vector<std::string> entries;
  const std::string systemFolder = system.path().utf8_string();
  // The listing is recursive, so a file made inside sub would show up as well. Only the folder
  // created at the start may be there, which rules out both certificates and any temporary file
  // left beside them.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(systemFolder)) {
    entries.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(entries, std::vector<std::string>{"sub"});
}

TEST_F(TcpTransport, AWriterGetsThroughWhileTheReaderWaits) {
  for (const bool secure : {false, true}) {
    HubSimulator hub(plainOrTls(secure));
    auto transport = transportTo("127.0.0.1", hub.port(), secure);
    ASSERT_TRUE(linked(*transport, hub));
    // The reader waits with nothing to read; the writer must not wait for it. How long the
    // hand-off takes is measured by bench_transport.
    std::thread reader([&] { EXPECT_EQ(transport->readMsg(), nullptr); });
    // The hub sends nothing in this test, so the reader stays in readMsg throughout. Waiting for
    // each message to reach the hub before sending the next makes every send succeed on its own,
    // not just the batch as a whole.
    for (std::uint32_t i = 0; i < 20; ++i) {
      MessageBuffer message = toBuffer(simcodec::buildMessage(22, i, seededPayload(100, i)));
      ASSERT_TRUE(transport->sendMsg(message));
      const auto seen = hub.expectMessage(22, kTransportBound);
      ASSERT_TRUE(seen.has_value());
      EXPECT_EQ(seen->address(), i);
    }
    // The transport sees this flag through rxStopRequested, and readMsg then returns null, as the
    // reader thread expects. Without it the join below would never return.
    owner.stop = true;
    reader.join();
    // The owner is shared by both rounds, so a flag left set would end the TLS round's reader at
    // once and its sends would meet no waiting reader.
    owner.stop = false;
  }
}
