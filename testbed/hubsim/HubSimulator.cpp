/*
 * Plays the listening end of a stream, plain TCP or TLS, for one client at a time and lets a
 * SimHub decide the answers. The service thread polls the sockets, reads, decrypts, cuts the bytes
 * into frames and passes them to the hub; the responder thread sends what falls due later.
 * Callers' threads send, change the hub, or wait on "changed" for messages and states. One mutex
 * guards what they share, and methods ending in "Locked" need it held. Every accepted client gets
 * a new connection number, by which answers meant for an earlier one are discarded.
 */
#include "testbed/hubsim/HubSimulator.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include "testbed/hubsim/SimCertificates.h"
#include "testbed/hubsim/SimCodec.h"
#include "testbed/hubsim/SimTlsContext.h"
#include "testbed/hubsim/SimTlsSession.h"
#include "testbed/hubsim/SimThreadName.h"

namespace {

// Bounds one recv to 262144 bytes, not a frame: the parts of a longer frame gather in the frame
// decoder over several reads.
constexpr std::size_t kReadChunk = std::size_t{256} * 1024;

// The flags admit only a numeric address and port, so no name lookup can delay or redirect the
// start. Port 0 lets the kernel choose a free port, which localPort() then reads back.
SimFd listenOn(const std::string& host, std::uint16_t port) {
  const std::string where = host + " port " + std::to_string(port);
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
    throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                            "not a numeric address: " + where);
  }
  const std::unique_ptr<addrinfo, void (*)(addrinfo*)> address(found, freeaddrinfo);
  SimFd socket(::socket(address->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Must precede bind: it allows a port to be taken again while connections of an earlier run
  // linger in TIME_WAIT.
  const int reuse = 1;
  // The chain stops at the first call that fails, so errno still belongs to that call.
  if (!socket.valid() ||
      setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0 ||
      bind(socket.get(), address->ai_addr, address->ai_addrlen) != 0 ||
      listen(socket.get(), 8) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot listen on " + where);
  }
  return socket;
}

std::uint16_t localPort(const SimFd& socket) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot read the listening port");
  }
  // The port field is read through the structure of the bound family and arrives in network byte
  // order: the bytes 0x1F 0x90 mean 8080.
  return ntohs(address.ss_family == AF_INET6
                   ? reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port
                   : reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

// A null result selects plain TCP for the simulator's whole life; send() and acceptClient() branch
// on it.
std::unique_ptr<SimTlsContext> tlsContextFor(const HubSimulator::Options& options) {
  if (!options.tls) return nullptr;
  const bool anyCertificate = options.certificate.certificatePem.empty();
  return std::make_unique<SimTlsContext>(
      anyCertificate ? SimCertificates::shared().selfSigned : options.certificate,
      options.requestClientCertificate, options.minimumTlsVersion, options.maximumTlsVersion);
}

// Clamped at 0 because poll takes a negative timeout as "wait forever". Fractions are cut: 2.7 ms
// gives 2, so poll may return early and the caller has to check the clock again.
int millisecondsUntil(std::chrono::steady_clock::time_point moment) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      moment - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

}  // namespace

HubSimulator::HubSimulator() : HubSimulator(Options{}) {}

HubSimulator::HubSimulator(Options chosen)
    : options(chosen),
      listener(listenOn(chosen.listenAddress, chosen.port)),
      wakeup(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      boundPort(localPort(listener)),
      tlsContext(tlsContextFor(chosen)),
      frames(chosen.maxMessageSize),
      chunk(kReadChunk),
      hub(chosen.hub) {
  // Checked before the first thread starts: an exception thrown past a running, unjoined
  // std::thread would terminate the program.
  if (!wakeup.valid()) throw std::system_error(errno, std::generic_category(), "eventfd");
  service = std::thread([this] {
    nameTestBedThread("tb-hub-service");
    serve();
  });
  responder = std::thread([this] {
    nameTestBedThread("tb-hub-answers");
    respond();
  });
}

// Both threads use the members until they are joined, so they have to end before any member is
// destroyed.
HubSimulator::~HubSimulator() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Set under the mutex, so that a thread between its test of the flag and its sleep cannot miss
    // the notification.
    stopping = true;
    // Frees any thread still blocked in a send to the client.
    if (client) ::shutdown(client->get(), SHUT_RDWR);
    changed.notify_all();
    responderWake.notify_all();
  }
  wakeService();
  // Joined with the mutex released, since both threads must take it to see that they are to stop.
  service.join();
  responder.join();
}

// Says nothing about the TLS handshake. It also stays true after a client ended its stream in
// order, because endStreamLocked() then keeps the socket.
bool HubSimulator::waitForClient(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex);
  return changed.wait_for(lock, limit, [this] { return client != nullptr; });
}

// Only decryptLocked() sets the flag, so over plain TCP this waits out the limit. A new TLS client
// clears it again.
bool HubSimulator::handshakeCompleted(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex);
  return changed.wait_for(lock, limit, [this] { return handshakeDone; });
}

// The version and the certificate are those of the last completed handshake; they outlast its
// connection.
int HubSimulator::negotiatedTlsVersion() const {
  std::lock_guard<std::mutex> lock(mutex);
  return tlsVersion;
}

std::optional<std::string> HubSimulator::clientCertificatePem() const {
  std::lock_guard<std::mutex> lock(mutex);
  return presentedCertificate;
}

// Without a connection number the message goes to whichever client is current.
bool HubSimulator::sendMessage(const std::vector<std::uint8_t>& message) {
  return send(simcodec::encodeFrame(message, options.compressionLimit), std::nullopt);
}

// Adds no frame around the bytes, so a caller can send broken or partial frames; with TLS they are
// still encrypted.
bool HubSimulator::sendRawBytes(const std::vector<std::uint8_t>& bytes) {
  return send(bytes, std::nullopt);
}

bool HubSimulator::send(const std::vector<std::uint8_t>& bytes,
                        std::optional<std::uint64_t> connection) {
  if (tlsContext) return sendOverTls(bytes, connection);
  std::shared_ptr<SimFd> target;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // An answer for connection 3 finds no target once connection 4 was accepted. The copied
    // pointer keeps the descriptor open after the mutex is released.
    if (!connection || *connection == connections) target = client;
  }
  if (!target) return false;
  // Held until the last byte, so that two senders cannot mix their frames. The main mutex stays
  // free meanwhile, because this send may block for as long as the client does not read.
  std::lock_guard<std::mutex> sending(sendMutex);
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t count =
        ::send(target->get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    sent += static_cast<std::size_t>(count);
  }
  return true;
}

bool HubSimulator::sendOverTls(const std::vector<std::uint8_t>& bytes,
                               std::optional<std::uint64_t> connection) {
  std::unique_lock<std::mutex> lock(mutex);
  if (!tlsSession || (connection && *connection != connections)) return false;
  if (!tlsSession->encrypt(bytes)) return false;
  return deliverLocked(lock);
}

bool HubSimulator::sendKeyUpdate() {
  std::unique_lock<std::mutex> lock(mutex);
  if (!tlsSession || !tlsSession->requestKeyUpdate()) return false;
  return deliverLocked(lock);
}

// Needs a live session whose bytes are already encrypted. It returns true only when the socket
// took them all, and false when the session was replaced or dropped or the simulator stops first.
bool HubSimulator::deliverLocked(std::unique_lock<std::mutex>& lock) {
  // Own reference, since flushLocked() may drop the client and the wait below releases the mutex;
  // the counts must remain readable after either.
  const std::shared_ptr<SimTlsSession> session = tlsSession;
  // A mark in the running total: if it is 420 here and another sender raises it to 600, this call
  // still returns at 420 sent.
  const std::uint64_t target = session->queuedTotal();
  flushLocked();
  // The service thread sends what the socket did not take at once; woken for nothing, it
  // would only contend for the lock with the next answer.
  if (session->pendingSize() != 0) wakeService();
  changed.wait(lock,
               [&] { return session->sentTotal() >= target || session != tlsSession || stopping; });
  return session->sentTotal() >= target;
}

// Hands out each kept message once, oldest match first. With types 1, 2, 1 waiting, a request for
// type 2 takes the second and leaves the others for later calls.
template <class Predicate>
std::optional<SimMessage> HubSimulator::takeFirst(std::chrono::milliseconds limit,
                                                  Predicate matches) {
  std::unique_lock<std::mutex> lock(mutex);
  std::optional<SimMessage> found;
  // The predicate also does the taking. It runs under the mutex, so two waiting threads cannot get
  // the same message.
  changed.wait_for(lock, limit, [&] {
    for (std::size_t i = 0; i < messages.size(); ++i) {
      if (!taken[i] && matches(messages[i])) {
        taken[i] = true;
        found = messages[i];
        return true;
      }
    }
    return false;
  });
  return found;
}

std::optional<SimMessage> HubSimulator::expectMessage(std::uint8_t type,
                                                      std::chrono::milliseconds limit) {
  return takeFirst(limit, [type](const SimMessage& message) { return message.type() == type; });
}

std::optional<SimMessage> HubSimulator::nextMessage(std::chrono::milliseconds limit) {
  return takeFirst(limit, [](const SimMessage&) { return true; });
}

// A copy of everything kept, including messages that expectMessage() or nextMessage() already
// took.
std::vector<SimMessage> HubSimulator::received() const {
  std::lock_guard<std::mutex> lock(mutex);
  return messages;
}

std::vector<std::string> HubSimulator::frameErrors() const {
  std::lock_guard<std::mutex> lock(mutex);
  return errors;
}

std::vector<std::string> HubSimulator::tlsFailures() const {
  std::lock_guard<std::mutex> lock(mutex);
  return failures;
}

SimHubReport HubSimulator::hubReport() const {
  std::lock_guard<std::mutex> lock(mutex);
  return hub.report();
}

// The condition is tried at once and after each notification, with the mutex held, so it must not
// call back into the simulator. The returned report comes from the same hold and therefore still
// meets it.
std::optional<SimHubReport> HubSimulator::waitForHub(
    std::chrono::milliseconds limit, const std::function<bool(const SimHubReport&)>& reached) {
  std::unique_lock<std::mutex> lock(mutex);
  if (!changed.wait_for(lock, limit, [&] { return reached(hub.report()); })) return std::nullopt;
  return hub.report();
}

void HubSimulator::answerServerPings(bool answer) {
  std::lock_guard<std::mutex> lock(mutex);
  hub.answerServerPings(answer);
}

bool HubSimulator::triggerInterrupt(std::uint32_t address, const std::vector<std::uint8_t>& report,
                                    std::uint8_t endpoint) {
  std::lock_guard<std::mutex> lock(mutex);
  const bool triggered =
      hub.triggerInterrupt(address, endpoint, report, std::chrono::steady_clock::now());
  // The responder sends what the report completed.
  wakeResponderLocked();
  // Besides the responder, threads in waitForHub() must look again, as the hub's report may have
  // changed.
  changed.notify_all();
  return triggered;
}

bool HubSimulator::setUsbKnobs(std::uint32_t address, const SimUsbKnobs& knobs) {
  std::lock_guard<std::mutex> lock(mutex);
  const bool set = hub.setUsbKnobs(address, knobs, std::chrono::steady_clock::now());
  wakeResponderLocked();
  changed.notify_all();
  return set;
}

bool HubSimulator::reportDeviceFree(std::uint32_t address) {
  return changeHub(&SimHub::reportDeviceFree, address);
}

bool HubSimulator::reportGroupFree(std::uint8_t group) {
  return changeHub(&SimHub::reportGroupFree, group);
}

bool HubSimulator::takeAwayDevice(std::uint32_t address) {
  return changeHub(&SimHub::takeAwayDevice, address);
}

bool HubSimulator::takeAwayGroup(std::uint8_t group) {
  return changeHub(&SimHub::takeAwayGroup, group);
}

// The common path of the four calls above: change, wake the responder and notify under one hold.
// Group numbers are widened to 32 bits to fit the shared signature.
bool HubSimulator::changeHub(bool (SimHub::*change)(std::uint32_t, SimHub::Clock::time_point),
                             std::uint32_t subject) {
  std::lock_guard<std::mutex> lock(mutex);
  const bool changedHub = (hub.*change)(subject, std::chrono::steady_clock::now());
  wakeResponderLocked();
  changed.notify_all();
  return changedHub;
}

void HubSimulator::closeAbruptly() {
  std::shared_ptr<SimFd> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Moved out, so that no later send finds the client. There is no shutdown here, as that would
    // send the orderly end which the reset is to replace.
    dropped = std::move(client);
    hub.disconnected();
    // Releases threads waiting in deliverLocked(), which see that their session is no longer the
    // current one.
    tlsSession.reset();
    clientEnded = true;
    changed.notify_all();
  }
  if (!dropped) return;
  // A zero linger time makes the final close send a reset instead of an orderly end.
  const linger immediate{1, 0};
  setsockopt(dropped->get(), SOL_SOCKET, SO_LINGER, &immediate, sizeof immediate);
  dropped.reset();
  // The service thread may hold the socket for its poll; woken, it lets go and the last
  // owner's close sends the reset.
  wakeService();
}

// Unread bytes pile up in the kernel until the client's own sends stall. The client's close goes
// unnoticed by the reading side as well while this lasts.
void HubSimulator::stopReading() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    reading = false;
  }
  wakeService();
}

void HubSimulator::resumeReading() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    reading = true;
  }
  // A poll already running was set up without the client's input and may have no timeout; it has
  // to be restarted to watch it.
  wakeService();
}

// Covers an orderly end, a drop by the simulator and closeAbruptly(); the next accepted client
// clears it.
bool HubSimulator::clientClosed(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex);
  return changed.wait_for(lock, limit, [this] { return clientEnded; });
}

// Each turn copies the state under the mutex and polls without it. What changes in between is
// caught by readFrom() and writeTo(), which compare the socket with the current client.
void HubSimulator::serve() {
  for (;;) {
    std::shared_ptr<SimFd> watched;
    short events = 0;
    int timeout = -1;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (stopping) return;
      watched = client;
      // A socket at its end stays readable, so watching it further would make the loop spin.
      if (watched && reading && !clientEnded) events |= POLLIN;
      if (tlsSession && tlsSession->pendingSize() != 0) {
        // A timeout instead of POLLOUT: the socket is usually writable, and poll would return at
        // once rather than wait for the next byte's turn.
        if (trickling()) {
          timeout = millisecondsUntil(nextTrickleByte);
        } else {
          events |= POLLOUT;
        }
      }
    }
    // The client and its TLS session are set and cleared together, so nonzero events imply a
    // socket. poll skips an entry whose descriptor is -1.
    pollfd fds[3] = {{listener.get(), POLLIN, 0},
                     {wakeup.get(), POLLIN, 0},
                     {events != 0 ? watched->get() : -1, events, 0}};
    if (poll(fds, 3, timeout) < 0) continue;
    if (fds[1].revents != 0) {
      std::uint64_t count = 0;
      // The first read takes the whole count and the next fails because the descriptor is
      // non-blocking, which ends the loop; left unread, it would wake every following poll.
      while (::read(wakeup.get(), &count, sizeof count) > 0) {
      }
    }
    // Tried on every turn, because neither a trickle timeout nor a wake-up shows as POLLOUT.
    if (watched) writeTo(watched);
    // Any result counts, not just POLLIN: a hang-up or an error has to reach recv to be noticed.
    // Reading comes before accepting, so the old client's last bytes are not lost to its
    // successor.
    if ((events & POLLIN) != 0 && fds[2].revents != 0) readFrom(watched);
    if (fds[0].revents != 0) acceptClient();
  }
}

// The hub's answers that fall due later leave on this thread, and over plain TCP every
// answer, since a send there waits for the client to read.
void HubSimulator::respond() {
  std::unique_lock<std::mutex> lock(mutex);
  while (!stopping) {
    auto answers = takeDueFramesLocked();
    // A flood goes out behind everything due, a batch at a time: over plain TCP each send
    // waits for the client to read, and over TLS the next batch waits until little of the
    // last is still to be sent, so the simulator never holds a whole flood.
    const bool floodWaits = tlsSession && tlsSession->pendingSize() > kFloodAheadBytes;
    if (answers.empty() && hub.flooding() && !floodWaits) {
      answers = framesOf(hub.takeFlood(kFloodBatch));
    }
    if (!answers.empty() && tlsContext) {
      // Taken and encrypted under one hold of the lock, so that the service thread's own
      // answers can neither overtake nor follow them out of order.
      encryptLocked(answers);
    } else if (!answers.empty()) {
      // send() takes the mutex itself and may block, so it must be free here. Order holds because
      // over plain TCP this thread alone sends the hub's answers.
      lock.unlock();
      for (const auto& [connection, bytes] : answers) send(bytes, connection);
      lock.lock();
    } else if (hub.flooding()) {
      // The service thread sends what TLS holds; no word comes when it has.
      responderSleepsUntil = std::chrono::steady_clock::now() + kFloodPause;
      responderWake.wait_until(lock, responderSleepsUntil);
    } else if (const auto next = hub.nextDue()) {
      responderSleepsUntil = *next;
      responderWake.wait_until(lock, *next);
    } else {
      // The latest possible time, so that whatever falls due next counts as earlier in
      // wakeResponderLocked().
      responderSleepsUntil = std::chrono::steady_clock::time_point::max();
      responderWake.wait(lock);
    }
  }
}

std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>>
HubSimulator::takeDueFramesLocked() {
  return framesOf(hub.takeDue(std::chrono::steady_clock::now()));
}

// Joins only neighbours, which keeps the order: connections 1, 1, 2 give two writes, 1, 2, 1 give
// three.
std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> HubSimulator::framesOf(
    const std::vector<SimHub::Outgoing>& due) const {
  // Answers due together for one connection leave in one write, as a busy hub's would.
  std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> together;
  for (const SimHub::Outgoing& outgoing : due) {
    if (together.empty() || together.back().first != outgoing.connection) {
      together.emplace_back(outgoing.connection, std::vector<std::uint8_t>{});
    }
    const std::vector<std::uint8_t> frame =
        simcodec::encodeFrame(outgoing.message, options.compressionLimit);
    together.back().second.insert(together.back().second.end(), frame.begin(), frame.end());
  }
  return together;
}

// Does not wait for the bytes to leave, unlike deliverLocked(): the service thread calls this too
// and would be waiting for itself.
void HubSimulator::encryptLocked(
    const std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>>& answers) {
  bool encrypted = false;
  for (const auto& [connection, bytes] : answers) {
    // encrypt() stands first in the "or"; the other way round, the first success would skip every
    // later answer.
    if (tlsSession && connection == connections) encrypted = tlsSession->encrypt(bytes) || encrypted;
  }
  if (!encrypted || !tlsSession) return;
  flushLocked();
  // The session is tested again because flushLocked() drops the client when a send fails.
  if (tlsSession && tlsSession->pendingSize() != 0) wakeService();
}

// With the responder asleep for another 50 ms, an answer due in 10 ms wakes it; one due in 80 ms
// does not, as it looks for the next due time after waking anyway.
void HubSimulator::wakeResponderLocked() {
  const auto next = hub.nextDue();
  if ((next && *next < responderSleepsUntil) || hub.flooding()) responderWake.notify_one();
}

void HubSimulator::acceptClient() {
  sockaddr_in peer{};
  socklen_t peerSize = sizeof peer;
  SimFd accepted(
      accept4(listener.get(), reinterpret_cast<sockaddr*>(&peer), &peerSize, SOCK_CLOEXEC));
  if (!accepted.valid()) return;
  const int noDelay = 1;
  // Small frames leave at once instead of waiting for the acknowledgement of earlier ones.
  setsockopt(accepted.get(), IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
  std::lock_guard<std::mutex> lock(mutex);
  // The newcomer replaces the old client; the shutdown also frees a sender still blocked on it.
  if (client) ::shutdown(client->get(), SHUT_RDWR);
  client = std::make_shared<SimFd>(std::move(accepted));
  SimIpv4 peerAddress{};
  std::memcpy(peerAddress.data(), &peer.sin_addr.s_addr, peerAddress.size());
  hub.connected(++connections, peerAddress);
  clientEnded = false;
  // The start of an unfinished frame from the last client would otherwise be joined to this one's
  // first bytes.
  frames.clear();
  if (tlsContext) {
    tlsSession = std::make_shared<SimTlsSession>(tlsContext->get());
    handshakeDone = false;
    nextTrickleByte = std::chrono::steady_clock::now();
  }
  changed.notify_all();
}

void HubSimulator::readFrom(const std::shared_ptr<SimFd>& socket) {
  // Reading under the lock makes stopReading() take effect before it returns.
  std::lock_guard<std::mutex> lock(mutex);
  // The client may have been replaced or dropped, or reading stopped, since poll returned.
  if (socket != client || !reading) return;
  // The socket itself is blocking, and a recv that waited here would hold the mutex against every
  // other thread.
  const ssize_t count = ::recv(socket->get(), chunk.data(), chunk.size(), MSG_DONTWAIT);
  if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  // Zero is the client's orderly end, and a negative count that got this far is a broken
  // connection; both end the stream.
  bool streamOpen = count > 0;
  if (streamOpen && tlsSession) {
    streamOpen = decryptLocked(static_cast<std::size_t>(count));
  } else if (streamOpen) {
    frames.append(chunk.data(), static_cast<std::size_t>(count));
  }
  // Comes before the end is handled, so that complete frames arriving together with the close
  // still count.
  takeFramesLocked();
  // Over TLS the answers leave from here: a hand-over to the responder would add a thread's
  // wake-up to every request, which is the simulator's cost, not its client's.
  if (tlsSession) encryptLocked(takeDueFramesLocked());
  wakeResponderLocked();
  // No client means that a drop on the way here already did this.
  if (!streamOpen && client) endStreamLocked();
  changed.notify_all();
}

// False when the stream has ended: in order, or by a TLS failure that drops the client.
bool HubSimulator::decryptLocked(std::size_t count) {
  // The bytes are read and discarded, so the client's handshake gets no answer while its
  // connection stays open.
  if (options.handshakeStall) return true;
  plain.clear();
  const SimTlsSession::Stream stream = tlsSession->receive(chunk.data(), count, plain);
  frames.append(plain.data(), plain.size());
  if (!handshakeDone && tlsSession->handshakeDone()) {
    handshakeDone = true;
    tlsVersion = tlsSession->version();
    presentedCertificate = tlsSession->peerCertificatePem();
  }
  // Recorded before the alert leaves, so that a client that saw the alert finds it.
  if (stream == SimTlsSession::Stream::Failed) failures.push_back(tlsSession->failure());
  // Whatever the session answered (its next handshake flight, a KeyUpdate, a fatal alert)
  // goes out before anything else happens to the connection.
  flushLocked();
  if (stream == SimTlsSession::Stream::Failed) dropClientLocked();
  // The flush may have dropped the client even though the session itself was still open.
  return client && stream == SimTlsSession::Stream::Open;
}

// One read can complete several frames or none; the rest stays buffered for the next read.
void HubSimulator::takeFramesLocked() {
  while (client) {
    auto frame = frames.next();
    if (!frame) return;
    if (!frame->error.empty()) {
      errors.push_back(std::move(frame->error));
      // After a bad frame the start of the next one is unknown, so the stream cannot be continued.
      dropClientLocked();
      return;
    }
    SimMessage message{std::move(frame->message), frame->compressedSize,
                       std::chrono::steady_clock::now()};
    hub.received(message, message.receivedAt);
    // The hub has already handled the message; without keeping, the waiting calls find nothing,
    // but a long run does not grow the list.
    if (!options.keepMessages) continue;
    messages.push_back(std::move(message));
    // Runs parallel to the messages, one flag for each index; takeFirst() relies on equal lengths.
    taken.push_back(false);
  }
}

// An end between two frames keeps the socket, so a client that closed only its sending side can
// still be sent to. An end inside a frame is recorded as an error and drops it.
void HubSimulator::endStreamLocked() {
  if (frames.buffered() != 0) {
    errors.push_back("the stream ended " + std::to_string(frames.buffered()) +
                     " bytes into an unfinished frame");
    dropClientLocked();
  }
  hub.disconnected();
  clientEnded = true;
}

void HubSimulator::writeTo(const std::shared_ptr<SimFd>& socket) {
  std::lock_guard<std::mutex> lock(mutex);
  if (socket == client && tlsSession) flushLocked();
}

// Never blocks: what the socket does not take now waits for the service thread's next turn.
void HubSimulator::flushLocked() {
  const bool oneByte = trickling();
  if (oneByte && std::chrono::steady_clock::now() < nextTrickleByte) return;
  while (tlsSession->pendingSize() != 0) {
    const std::size_t size = oneByte ? 1 : tlsSession->pendingSize();
    const ssize_t count =
        ::send(client->get(), tlsSession->pendingData(), size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (count < 0) {
      dropClientLocked();
      // Leaving the loop is essential here, as its condition would read the session just released.
      break;
    }
    tlsSession->markSent(static_cast<std::size_t>(count));
    if (oneByte) {
      // With a trickle of 20 ms, 100 handshake bytes take at least 1.98 seconds: the first goes at
      // once, then 99 waits follow.
      nextTrickleByte = std::chrono::steady_clock::now() + options.handshakeTrickle;
      break;
    }
  }
  // Threads in deliverLocked() compare the sent total with their mark after this.
  changed.notify_all();
}

// Needs a session. Once the handshake is done the delay ends, and whatever is still queued leaves
// at full speed.
bool HubSimulator::trickling() const {
  return options.handshakeTrickle.count() > 0 && !tlsSession->handshakeDone();
}

// The shutdown acts at once even if another thread still holds the socket; the reset gives up only
// this reference. Waiting threads are not notified here, so each caller's path does that
// afterwards.
void HubSimulator::dropClientLocked() {
  if (client) ::shutdown(client->get(), SHUT_RDWR);
  hub.disconnected();
  client.reset();
  tlsSession.reset();
  clientEnded = true;
}

void HubSimulator::wakeService() {
  const std::uint64_t one = 1;
  // The eventfd keeps its count, so a wake-up written before the service thread reaches poll is
  // not lost. A write fails only when the count is full, and then the thread is due to wake
  // anyway.
  [[maybe_unused]] const ssize_t written = ::write(wakeup.get(), &one, sizeof one);
}
