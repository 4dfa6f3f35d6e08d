#pragma once
// A stand-in for a hub, on the loopback interface unless told otherwise. It takes one client
// connection at a time (a new connection replaces the current one), records every message the
// client sends (unless Options::keepMessages says not to), and sends whatever a test hands it,
// framed as a hub frames its messages.
//
// Over TLS the simulator is the server of the handshake, and everything else works as over
// plain TCP once the handshake is done.
//
// It also behaves as a hub (SimHub) towards a client that logs in: it answers the login, the
// pings and the requests, pings the client, and reports what it made of the client.
//
// One service thread accepts and reads, and over TLS it also writes and answers at once what
// a request makes due, as a hub answers on the thread that read the request; a second thread
// sends what falls due later (and, over plain TCP, every answer, since a send there may
// block). Every public call may come from any other thread. Every wait for the
// client is bounded by the caller's limit; only a send may block, for as long as the client
// does not read.
#include <openssl/prov_ssl.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testbed/hubsim/SimCertificate.h"
#include "testbed/hubsim/SimFd.h"
#include "testbed/hubsim/SimFrameReader.h"
#include "testbed/hubsim/SimHub.h"
#include "testbed/hubsim/SimHubOptions.h"
#include "testbed/hubsim/SimHubReport.h"
#include "testbed/hubsim/SimMessage.h"
#include "testbed/hubsim/SimUsbKnobs.h"

class SimTlsContext;
class SimTlsSession;

class HubSimulator {
 public:
  struct Options {
    std::uint16_t port = 0;  // 0: any free port, see port()
    // Numeric, IPv4 or IPv6; a link-local IPv6 one with "%" and its interface. Anything but
    // loopback belongs only in a network namespace made for the test.
    std::string listenAddress = "127.0.0.1";
    std::uint32_t compressionLimit = 384;
    std::uint32_t maxMessageSize = 0x900000;

    bool tls = false;
    SimCertificate certificate;  // empty: SimCertificates::shared().selfSigned
    bool requestClientCertificate = true;
    int minimumTlsVersion = TLS1_3_VERSION;  // or TLS1_2_VERSION
    int maximumTlsVersion = TLS1_3_VERSION;
    // False: the hub still answers every message, but none is kept for expectMessage,
    // nextMessage and received, so that a long run of USB traffic costs neither copies nor
    // memory and a benchmark measures the client, not the record.
    bool keepMessages = true;
    // Takes the connection but never answers the handshake.
    bool handshakeStall = false;
    // Above zero: the handshake's bytes leave one at a time, this long apart, so that every
    // single wait of a client ends in time but its handshake does not, for minutes.
    std::chrono::milliseconds handshakeTrickle{0};

    SimHubOptions hub;
  };

  HubSimulator();
  // Throws std::system_error when it cannot listen on the address and port, and
  // std::runtime_error when the TLS certificate does not load.
  explicit HubSimulator(Options options);
  ~HubSimulator();
  HubSimulator(const HubSimulator&) = delete;
  HubSimulator& operator=(const HubSimulator&) = delete;

  std::uint16_t port() const { return boundPort; }

  // True once a client is connected (over TLS: whether or not its handshake completes).
  bool waitForClient(std::chrono::milliseconds limit);
  // True once the current client's TLS handshake is done.
  bool handshakeCompleted(std::chrono::milliseconds limit);
  // Of the current client, or of the last one that completed its handshake: the TLS version
  // (0 before that), and the certificate it presented, if any.
  int negotiatedTlsVersion() const;
  std::optional<std::string> clientCertificatePem() const;

  // Both block until the client's side has taken every byte; false when there is no client,
  // its TLS handshake is not done, or the connection failed.
  bool sendMessage(const std::vector<std::uint8_t>& message);
  // Anything at all, unframed: for bad and half frames.
  bool sendRawBytes(const std::vector<std::uint8_t>& bytes);
  // A TLS 1.3 KeyUpdate that asks the client to update its keys too, blocking like a send;
  // false over plain TCP or TLS 1.2.
  bool sendKeyUpdate();

  // The oldest message of that type that no earlier call took, waiting up to limit for one.
  std::optional<SimMessage> expectMessage(std::uint8_t type, std::chrono::milliseconds limit);
  // The same for a message of any type.
  std::optional<SimMessage> nextMessage(std::chrono::milliseconds limit);
  // Every message recorded so far, taken or not, in arrival order.
  std::vector<SimMessage> received() const;
  // Why each bad frame was rejected, in order. A bad frame ends its connection: the
  // simulator drops the client, since the position in the stream is lost.
  std::vector<std::string> frameErrors() const;
  // Why each failed TLS session failed, in order; the simulator drops such a client too.
  std::vector<std::string> tlsFailures() const;

  // What the hub made of its client so far.
  SimHubReport hubReport() const;
  // The report once `reached` holds for it, waiting up to limit for that; nothing if it did not.
  // `reached` runs under the simulator's lock and must not call the simulator.
  std::optional<SimHubReport> waitForHub(std::chrono::milliseconds limit,
                                         const std::function<bool(const SimHubReport&)>& reached);
  // Stops or resumes the answers to the client's pings, to let a client's keep-alive run out.
  void answerServerPings(bool answer);

  // The simulated USB device at `address` (SimHubOptions::Device::usb) gets an interrupt
  // report on `endpoint`, 0 naming its current configuration's interrupt IN endpoint; a
  // request waiting there is answered with it, else the next one is. False when the current
  // client has not bound such a device.
  bool triggerInterrupt(std::uint32_t address, const std::vector<std::uint8_t>& report,
                        std::uint8_t endpoint = 0);
  // New knobs for the simulated USB device at `address`, from its next answer on; false when
  // there is none.
  bool setUsbKnobs(std::uint32_t address, const SimUsbKnobs& knobs);

  // Whoever else held the device or group has let it go (SimHub::reportDeviceFree): a
  // logged-in client is told at once that it is free, as a client whose bind the hub deferred
  // waits to hear. False when there is no such device or group or the current client uses it.
  bool reportDeviceFree(std::uint32_t address);
  bool reportGroupFree(std::uint8_t group);
  // Another party takes the device or group from the current client, which hears an unbind
  // acknowledgement with status 2. False when the current client does not use it.
  bool takeAwayDevice(std::uint32_t address);
  bool takeAwayGroup(std::uint8_t group);

  // Resets the client connection (the client sees a reset, not an orderly end).
  void closeAbruptly();
  // From now on no byte is taken off the client's socket, so the client's sends block once
  // the socket buffers are full. The end of the client's stream then goes unnoticed too.
  void stopReading();
  // Takes bytes off the client's socket again.
  void resumeReading();
  // True once the client has ended its side of the connection or the connection is gone.
  bool clientClosed(std::chrono::milliseconds limit);

 private:
  void serve();
  void respond();
  // A flood leaves this many messages at a time, and over TLS the next batch only once no
  // more than kFloodAheadBytes wait to be sent, looked at every kFloodPause.
  static constexpr std::size_t kFloodBatch = 256;
  static constexpr std::size_t kFloodAheadBytes = 1024 * 1024;
  static constexpr std::chrono::milliseconds kFloodPause{5};

  // What falls due by now, framed, the answers of one connection together in one piece.
  std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> takeDueFramesLocked();
  std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> framesOf(
      const std::vector<SimHub::Outgoing>& due) const;
  // Over TLS: encrypts them for the current client (in the order taken) and sends what the
  // socket takes now; the service thread sends the rest.
  void encryptLocked(const std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>>& answers);
  // Wakes the responder when the hub's next due answer comes before the responder would.
  void wakeResponderLocked();
  void acceptClient();
  void readFrom(const std::shared_ptr<SimFd>& socket);
  bool decryptLocked(std::size_t count);
  void takeFramesLocked();
  void endStreamLocked();
  void writeTo(const std::shared_ptr<SimFd>& socket);
  void flushLocked();
  bool trickling() const;
  // Only to the given connection, when there is one; connections count from 1 on.
  bool send(const std::vector<std::uint8_t>& bytes, std::optional<std::uint64_t> connection);
  bool sendOverTls(const std::vector<std::uint8_t>& bytes, std::optional<std::uint64_t> connection);
  bool deliverLocked(std::unique_lock<std::mutex>& lock);
  void dropClientLocked();
  void wakeService();
  // Runs the change on the hub under the lock and wakes the responder for what it scheduled.
  bool changeHub(bool (SimHub::*change)(std::uint32_t, SimHub::Clock::time_point),
                 std::uint32_t subject);
  template <class Predicate>
  std::optional<SimMessage> takeFirst(std::chrono::milliseconds limit, Predicate matches);

  const Options options;
  SimFd listener;
  SimFd wakeup;  // eventfd that interrupts the service thread's poll
  std::uint16_t boundPort = 0;
  std::unique_ptr<SimTlsContext> tlsContext;

  mutable std::mutex mutex;
  std::condition_variable changed;
  std::shared_ptr<SimFd> client;
  std::uint64_t connections = 0;
  bool clientEnded = false;
  bool reading = true;
  bool stopping = false;
  std::vector<SimMessage> messages;
  std::vector<bool> taken;
  std::vector<std::string> errors;
  std::vector<std::string> failures;
  SimFrameReader frames;
  std::vector<std::uint8_t> chunk;
  SimHub hub;

  // Over TLS, with client; every OpenSSL call on it happens under the mutex. Shared with the
  // senders waiting for their bytes to leave, who thus notice that their client is gone.
  std::shared_ptr<SimTlsSession> tlsSession;
  std::vector<std::uint8_t> plain;
  bool handshakeDone = false;
  int tlsVersion = 0;
  std::optional<std::string> presentedCertificate;
  std::chrono::steady_clock::time_point nextTrickleByte;

  // Keeps the frames of concurrent senders over plain TCP from interleaving.
  std::mutex sendMutex;

  // The responder waits on its own condition, until this moment (max: until woken).
  std::condition_variable responderWake;
  std::chrono::steady_clock::time_point responderSleepsUntil =
      std::chrono::steady_clock::time_point::max();

  std::thread service;
  std::thread responder;
};
