#include "Connection.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <optional>
#include <poll.h>
#include <system_error>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wx/log.h>

#include "ClientDriver.h"
#include "EngineServices.h"
#include "HubBacklogs.h"
#include "HubReplies.h"
#include "LoginMessages.h"
#include "ProtocolHandler.h"
#include "core/ConfigKey.h"
#include "core/ConnectionTexts.h"
#include "core/EventBus.h"
#include "core/SystemText.h"
#include "core/TextHelpers.h"

std::atomic<bool> Connection::reportsLatency{false};

namespace {

constexpr std::uint32_t kSmallestHubBuffer = 0x81000;
constexpr std::uint32_t kLargestHubBuffer = 0x2001000;
constexpr std::uint32_t kDefaultMessageSize = 0x900000;
constexpr auto kStopCheckStep = std::chrono::milliseconds(100);
// Messages queued together leave in one write up to this size; a larger message goes alone,
// so that a control request waits behind at most one batch.
constexpr std::uint64_t kBatchBytes = 64 * 1024;
// The longest the link thread waits at a time, so that it looks at its stop request.
constexpr auto kLinkWaitStep = std::chrono::milliseconds(1000);

void postClose(std::uint16_t connectionId) { postEventNumber<EVT_CLOSE_CONNECTION>(connectionId); }

wxString shortHostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return wxString();
  return textFromSystem(name).value_or(wxString()).BeforeFirst('.');
}

// The local acknowledgement of an isochronous OUT request, or nothing for another message.
MessageBuffer localIsoOutAck(const std::uint8_t* request) {
  if (messageType(request) != MSG_ISO_REQUEST || messageLength(request) < 17 || (request[33] & 0x80)) return nullptr;
  const std::uint32_t packets = le::get32(request + 46);
  if (packets > (messageLength(request) - 17) / 12) return nullptr;
  MessageBuffer ack = allocateMessage(MSG_ISO_ACK, 0, 12 + 12 * packets);
  std::memcpy(ack.get() + 5, request + 5, 24);
  le::put32(ack.get() + hubheader::kLength, 12 + 12 * packets);
  std::uint32_t sum = 0;
  for (std::uint32_t i = 0; i < packets; ++i) {
    const std::uint32_t length = le::get32(request + 50 + 12 * i);
    sum += length;
    le::put32(ack.get() + 45 + 12 * i, length);
    le::put32(ack.get() + 49 + 12 * i, length);
  }
  le::put32(ack.get() + 33, sum);
  return ack;
}

}  // namespace

Connection::Connection(std::shared_ptr<Transport> link, EngineServices* app, std::uint16_t connectionId,
                       ClientDriverSlot& driver)
    : Connection(std::move(link), app, connectionId, driver, Timing()) {}

Connection::Connection(std::shared_ptr<Transport> link, EngineServices* app, std::uint16_t connectionId,
                       ClientDriverSlot& driver, Timing chosen)
    : id(connectionId), lastRxTime(Clock::now()), application(app), timing(chosen), fairShare(chosen.bulkShare),
      wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), driverHolder(driver), transport(std::move(link)),
      backlog(HubBacklogs::forHub(transport->getHost(), transport->getPort())), lastPingTime(Clock::now()) {
  // Without it a queued message waits for the link thread's next look, at most a second.
  if (wakeFd < 0) wxLogError("Connection %u: no wake-up descriptor, messages may wait", static_cast<unsigned>(id));
  transport->setOwner(this);
  loadSettings();
  bindings.bind(EVT_CLOSE_CONNECTION, &Connection::handleCloseConnection, this);
  bindings.bind(EVT_SERVER_CONFIG_CHANGED, &Connection::handleServerConfigChanged, this);
  bindings.bind(EVT_SET_DEBUG_LEVEL, &Connection::handleSetDebugLevel, this);
  const bool connectFirst = transport->isClosed();
  try {
    protocolHandler = std::make_unique<ProtocolHandler>(*this, driverHolder);
    if (connectFirst) connectThread = std::thread(&Connection::connectThreadRoutine, this);
  } catch (const std::system_error&) {
    // Unwinding skips the destructor: what already runs ends here, and the descriptor goes.
    if (protocolHandler) {
      protocolHandler->queueMsg(nullptr);
      protocolHandler->stop();
    }
    if (wakeFd >= 0) ::close(wakeFd);
    throw;
  }
  if (!connectFirst) startConnection();
}

Connection::~Connection() {
  // Dropped without the close request (its owner going early): close here, so no thread
  // is left running on a deleted object.
  if (!closing) startClosing();
  if (closeThread.joinable()) closeThread.join();
  if (wakeFd >= 0) ::close(wakeFd);
}

void Connection::loadSettings() {
  keepAlivePeriod = application->configReadIntMin("/Transport/KeepAlivePeriod", 3, 1);
  keepAliveTimeout = application->configReadIntMin("/Transport/KeepAliveTimeout", 20, timing.keepAliveTimeoutMinimum);
  connectionDebug = application->configReadIntValue("/Transport/ConnectionDebug", 0);
}

void Connection::queueTxMessage(MessageBuffer message) {
  Transport::FrameAhead ahead = transport->frameAhead(message.get());
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(txMutex);
    auto& queue = messageType(message.get()) == MSG_CTRL_REQUEST ? controlTxQueue : txQueue;
    queue.push_back({std::move(message), std::move(ahead)});
    // One wake-up for all that is queued before the thread looks again.
    wake = linkThreadWaits;
    linkThreadWaits = false;
  }
  if (wake) wakeLinkThread();
}

// The connect, the TLS handshake and a key-password question take long: no lock is held
// across them, and a close waits for this thread (each of those steps has its bound).
void Connection::connectThreadRoutine() {
  const bool hidden =
      application->isHiddenHub(transport->getHost(), static_cast<std::uint32_t>(transport->getPort()), true);
  {
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    if (hidden) clientError = CLOSE_REASON_HIDDEN;
    state = CONN_STATE_CONNECTING;
  }
  postConnectionEvent();
  if (hidden) {
    closeOnConnectError(wxString::Format("Hub %s:%u is hidden", transport->getHost(),
                                         static_cast<unsigned>(transport->getPort())));
    return;
  }
  const wxString failure = transport->connect();
  if (!failure.empty()) {
    if (transport->isHiddenHub()) {
      std::lock_guard<std::recursive_mutex> lock(stateMutex);
      clientError = CLOSE_REASON_HIDDEN;
    }
    error = true;
    postConnectionEvent();
    closeOnConnectError(failure);
    return;
  }
  if (transport->isSecure()) {
    const wxString tlsFailure = transport->startTLS();
    if (!tlsFailure.empty()) {
      if (tlsFailure.Contains("EXPIRED CERTIFICATE")) {
        std::lock_guard<std::recursive_mutex> lock(stateMutex);
        clientError = CLOSE_REASON_EXPIRED_CERT;
      }
      closeOnConnectError(tlsFailure);
      return;
    }
  }
  startConnection();
}

void Connection::startConnection() {
  {
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    // A close that came during the connect finds the link made but not started.
    if (rxStop) return;
    connectedTime = std::time(nullptr);
    state = CONN_STATE_AUTHENTICATING;
  }
  wxLogMessage("%s:%d connected as connection %u %s", transport->getHost(), transport->getPort(),
               static_cast<unsigned>(id), transport->isSecure() ? "(secure)" : "");
  postConnectionEvent();
  queueTxMessage(buildLoginMessage());
  try {
    linkThread = std::thread(&Connection::linkThreadRoutine, this);
    pingThread = std::thread(&Connection::serverPingThreadRoutine, this);
  } catch (const std::system_error& failure) {
    // The close joins whichever of them did start.
    wxLogError("Connection %u to %s:%d cannot start its threads (%s), closing it", static_cast<unsigned>(id),
               transport->getHost(), transport->getPort(), failure.what());
    error = true;
    postClose(id);
  }
}

MessageBuffer Connection::buildLoginMessage() {
  const wxString clientId = application->configReadStringValue("/Settings/ClientId", "");
  const std::uint32_t bufferSize = application->managerRxBufferSize(0);
  std::lock_guard<std::recursive_mutex> lock(loginMutex);
  return buildLogin(clientId, shortHostName(), bufferSize);
}

// On the connect thread, which a close joins: the failure stays on show for the delay, then
// the connection asks for its own close, unless a close came first.
void Connection::closeOnConnectError(const wxString& text) {
  error = true;
  wxLogMessage("%s", text);
  const auto deadline = Clock::now() + timing.delayedClose;
  while (!rxStop) {
    const auto now = Clock::now();
    if (now >= deadline) {
      postClose(id);
      return;
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(deadline - now, kStopCheckStep));
  }
}

// The acknowledgement is taken under the state lock; the certificate and duplicate checks
// run without it, since the duplicate check asks the owner, which may hold its own lock
// while it reads this connection.
void Connection::handleServerLoginAckMsg(MessageBuffer message) {
  wxString serial;
  bool compatible = false;
  {
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    if (state == CONN_STATE_CLOSED) return;
    compatible = takeLoginAck(message.get());
    if (!compatible) clientError = CLOSE_REASON_INCOMPATIBLE;
    serial = serverSerial;
  }
  if (!compatible || !passesHubChecks(serial)) {
    refuse();
    return;
  }
  std::int32_t refusedBy = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    refusedBy = serverError;
    state = serverError != 0 ? CONN_STATE_FAILED : CONN_STATE_ACTIVE;
  }
  postConnectionEvent();
  if (refusedBy != 0) {
    wxLogError("Server error %d, closing connection %d", refusedBy, static_cast<int>(id));
    transport->shutdown();
    return;
  }
  queueTxMessage(buildLoginDone());
}

bool Connection::takeLoginAck(const std::uint8_t* message) {
  const auto ack = decodeLoginAck(message);
  if (!ack) {
    wxLogError("This Manager is not compatible with the Hub at %s. Please update both Manager and Hub to newest "
               "released versions",
               transport->getPeerAddressString());
    return false;
  }
  serverSerial = ack->serverSerial;
  serverMajor = ack->serverMajor;
  serverMinor = ack->serverMinor;
  serverRevision = ack->serverRevision;
  uuid = ack->uuid;
  if (!ack->serverName.empty()) serverName = ack->serverName;
  remoteAdmin = ack->remoteAdmin;
  modelName = ack->modelName;
  interfaceName = ack->interfaceName;
  wayspotAvailable = ack->wayspotAvailable;
  wayspotEnabled = ack->wayspotEnabled;
  wayspotId = ack->wayspotId;
  serverError = ack->serverError;
  buildstring = ack->buildstring;
  if (ack->hubFlags) hubFlags = *ack->hubFlags;
  if (ack->hubRxBufferSize) maxMessage = *ack->hubRxBufferSize;
  const std::uint32_t engineSize = application->managerRxBufferSize(0);
  if (maxMessage < kSmallestHubBuffer || maxMessage > kLargestHubBuffer) {
    wxLogMessage("Unknown size, setting to %u", kDefaultMessageSize / 1024);
    maxMessage = kDefaultMessageSize;
  }
  wxLogMessage("Connection %u %x %u %u", static_cast<unsigned>(id), hubFlags, maxMessage / 1024, engineSize / 1024);
  return true;
}

bool Connection::passesHubChecks(const wxString& serial) {
  // A plain link has no hub certificate to check; asking would refuse every unencrypted hub.
  const wxString certificateProblem = transport->isSecure() ? transport->checkServerCert(serial) : wxString();
  if (!certificateProblem.empty()) {
    // Without a serial, the record names the hub by its address.
    const wxString hub = serial.empty() ? wxString::Format("%s:%d", getHost(), getPort()) : serial;
    wxLogMessage("Invalid certificate provided by server %s. (%s)", hub, certificateProblem);
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    clientError = CLOSE_REASON_INVALID_CERT;
    return false;
  }
  // The owner's answer decides: it claims the serial for this connection unless another holds it.
  if (application->hasDuplicateName(serial, id)) {
    wxLogMessage("Duplicate connection %d to %s, closing.", static_cast<int>(id), serial);
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    clientError = CLOSE_REASON_DUPLICATE;
    return false;
  }
  return true;
}

void Connection::refuse() {
  {
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    state = CONN_STATE_FAILED;
  }
  postConnectionEvent();
  transport->shutdown();
}

void Connection::linkThreadRoutine() {
  const bool optimizeIsoOut = application->configReadBool("/General/OptimizeIsoOut", false);
  // Local acknowledgements of isochronous OUT requests, due a little after their request
  // left. Kept by this thread rather than by sleeping helpers, so none outlives the link.
  DueAcks dueAcks;
  std::vector<MessageBuffer> received;
  // Made once the driver exists (it comes with the first use of a device); let go, with its
  // devices' streams, whichever way this thread ends.
  std::unique_ptr<LinkDeviceSockets> devices;
  while (!rxStop) {
    if (!devices) {
      if (ClientDriver* driver = driverHolder.load()) devices = driver->serveDevicesOnLink(id);
    }
    deliverDueAcks(dueAcks);
    // The stream is broken (or a message found no memory): close, rather than leave later
    // messages queued on a dead link (unless the close is what broke it).
    if ((!transport->hasUnwritten() && !frameNextBatch(optimizeIsoOut, dueAcks)) || !transport->writeAvailable()) {
      if (!rxStop) postClose(id);
      return;
    }
    const Transport::Received outcome = transport->receiveAvailable(received);
    const Clock::time_point arrived = Clock::now();
    for (MessageBuffer& message : received) handleReceived(message, arrived);
    // What the connection did not handle itself goes on together: the replies to one device
    // leave in one write.
    received.erase(std::remove(received.begin(), received.end(), nullptr), received.end());
    if (!received.empty()) protocolHandler->queueMsgs(received);
    if (outcome == Transport::Received::Ended) break;
    if (devices) devices->serveReady();
    if (outcome == Transport::Received::Drained) waitForWork(dueAcks, devices.get());
  }
  rxEnded = true;
}

bool Connection::frameNextBatch(bool optimizeIsoOut, DueAcks& dueAcks) {
  std::vector<Queued> batch = takeTxBatch();
  for (auto& [message, ahead] : batch) {
    if (connectionDebug & 2) wxLogMessage("tx %d %d", messageType(message.get()), static_cast<int>(messageLength(message.get())));
    // One oversized request (say, from the driver) must not end the link for every device.
    if (messageTotalSize(message.get()) > maxMessage) {
      error = true;
      wxLogError("Msg too big (%u bytes) to send!", static_cast<unsigned>(messageTotalSize(message.get())));
      continue;
    }
    MessageBuffer ack = optimizeIsoOut ? localIsoOutAck(message.get()) : nullptr;
    if (!transport->frameMsg(message, ahead)) return false;
    if (ack) dueAcks.emplace_back(Clock::now() + timing.isoOutAckDelay, std::move(ack));
  }
  return true;
}

std::vector<Connection::Queued> Connection::takeTxBatch() {
  std::vector<Queued> batch;
  collectQueued();
  if (linkControlQueue.empty() && linkTxQueue.size() == heldInQueue && !shareChanged &&
      (heldInQueue == 0 || Clock::now() < fairShare.nextRelease().value_or(Clock::time_point::max()))) {
    return batch;
  }
  shareChanged = false;
  const Clock::time_point now = Clock::now();
  std::uint64_t bytes = 0;
  const auto take = [&](Queued& queued) {
    fairShare.leaving(queued.message.get(), now);
    bytes += messageTotalSize(queued.message.get());
    batch.push_back(std::move(queued));
  };
  while (bytes < kBatchBytes && !linkControlQueue.empty()) {
    take(linkControlQueue.front());
    linkControlQueue.pop_front();
  }
  // What is passed over stays at the front, in order; a device's messages never pass its
  // own held request, so each device's order (unlinks and clear-halts included) holds.
  std::vector<std::uint32_t> heldDevices;
  std::size_t passedOver = 0;
  for (auto entry = linkTxQueue.begin(); entry != linkTxQueue.end() && bytes < kBatchBytes;) {
    const std::uint32_t address = messageAddress(entry->message.get());
    const bool behindHeld = std::find(heldDevices.begin(), heldDevices.end(), address) != heldDevices.end();
    if (behindHeld || !fairShare.mayLeave(entry->message.get(), now)) {
      if (!behindHeld) heldDevices.push_back(address);
      ++passedOver;
      ++entry;
      continue;
    }
    take(*entry);
    entry = linkTxQueue.erase(entry);
  }
  heldInQueue = passedOver;
  return batch;
}

void Connection::collectQueued() {
  {
    std::lock_guard<std::mutex> lock(txMutex);
    txQueue.swap(collectedTx);
    controlTxQueue.swap(collectedControl);
  }
  const auto append = [](std::deque<Queued>& from, std::deque<Queued>& to) {
    for (Queued& queued : from) to.push_back(std::move(queued));
    from.clear();
  };
  append(collectedTx, linkTxQueue);
  append(collectedControl, linkControlQueue);
}

void Connection::waitForWork(const DueAcks& dueAcks, const LinkDeviceSockets* devices) {
  const bool writing = transport->hasUnwritten();
  std::optional<Clock::time_point> wakeAt;
  // While bytes wait for room, new messages wait for them: only the stream can wake this.
  if (!writing) {
    if (!linkControlQueue.empty() || linkTxQueue.size() > heldInQueue || shareChanged) return;
    if (heldInQueue != 0) wakeAt = fairShare.nextRelease();
    std::lock_guard<std::mutex> lock(txMutex);
    if (!controlTxQueue.empty() || !txQueue.empty()) return;
    linkThreadWaits = true;
  }
  if (!dueAcks.empty() && (!wakeAt || dueAcks.front().first < *wakeAt)) wakeAt = dueAcks.front().first;
  auto wait = kLinkWaitStep;
  if (wakeAt) {
    // Rounded up: waking a moment early would only find nothing due and wait again.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*wakeAt - Clock::now());
    wait = std::clamp(left, std::chrono::milliseconds(0), kLinkWaitStep);
  }
  pollfd entries[3] = {{transport->linkDescriptor(), transport->loopEvents(writing), 0},
                       {wakeFd, POLLIN, 0},
                       {devices ? devices->descriptor() : -1, POLLIN, 0}};
  if (poll(entries, devices ? 3 : 2, static_cast<int>(wait.count())) > 0 && entries[1].revents != 0) {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t drained = read(wakeFd, &count, sizeof count);
  }
  std::lock_guard<std::mutex> lock(txMutex);
  linkThreadWaits = false;
}

void Connection::wakeLinkThread() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(wakeFd, &one, sizeof one);
}

// On the link thread, so a held request that an answer lets go leaves on the next turn.
void Connection::noteTransferAnswer(const std::uint8_t* message, Clock::time_point arrived) {
  if (fairShare.arrived(message, arrived) && heldInQueue != 0) shareChanged = true;
}

// The driver is read from its slot at each delivery: the engine deletes it only after every
// connection (and so this thread) has ended.
void Connection::deliverDueAcks(DueAcks& dueAcks) {
  const auto now = Clock::now();
  while (!dueAcks.empty() && dueAcks.front().first <= now) {
    if (ClientDriver* driver = driverHolder.load()) driver->driverTxPut(std::move(dueAcks.front().second), id);
    dueAcks.pop_front();
  }
}

void Connection::handleReceived(MessageBuffer& message, Clock::time_point arrived) {
  if (connectionDebug & 2) wxLogMessage("rx %d %d", messageType(message.get()), static_cast<int>(messageLength(message.get())));
  lastRxTime = arrived;
  switch (messageType(message.get())) {
    case MSG_CLIENT_PING:
      handleClientPingMsg();
      break;
    case MSG_SERVER_PING_ACK:
      handleServerPingAckMsg();
      break;
    case MSG_SERVER_LOGIN_ACK:
      handleServerLoginAckMsg(std::move(message));
      break;
    default:
      if (isActive()) {
        const std::uint8_t type = messageType(message.get());
        if (type == MSG_CTRL_ACK || type == MSG_BULK_INT_ACK) noteTransferAnswer(message.get(), arrived);
        return;  // the protocol handler's
      }
      dropBeforeLogin(message.get());
  }
  message.reset();
}

bool Connection::isActive() const { return state == CONN_STATE_ACTIVE; }

// A hub that has not passed the login and the certificate check may not attach devices,
// start binds or change the model; its texts are still worth a log line.
void Connection::dropBeforeLogin(const std::uint8_t* message) {
  std::optional<wxString> text;
  if (messageType(message) == MSG_SERVER_TEXT) text = decodeServerText(message);
  if (messageType(message) == MSG_SERVER_MESSAGE) text = decodeServerMessage(message);
  if (text) {
    backlog->log(wxLOG_Message,
                 wxString::Format("Connection %u: hub text before login: %s", static_cast<unsigned>(id), *text),
                 {__FILE__, __LINE__, __func__}, [this] { return describeHub(); });
  }
}

void Connection::handleClientPingMsg() {
  const auto now = static_cast<std::uint32_t>(std::time(nullptr));
  if (connectionDebug & 1) wxLogMessage("Client keepalive %d", static_cast<int>(now));
  queueTxMessage(buildClientPingAck(now));
}

void Connection::handleServerPingAckMsg() {
  lastRxTime = Clock::now();
  if (!reportsLatency) return;
  ConnectionLatencyStatisticPayload statistic;
  statistic.connectionId = id;
  statistic.latency = static_cast<float>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - lastPingTime.load()).count() / 1000000.0);
  statistic.connectionName = getServerName();
  backlog->postRecord<EVT_LATENCY_STATISTIC>(statistic, id, kHubHeaderSize, [this] { return describeHub(); });
}

int Connection::secondsBetween(Clock::time_point earlier, Clock::time_point later) {
  using std::chrono::duration_cast;
  using std::chrono::seconds;
  return static_cast<int>(duration_cast<seconds>(later.time_since_epoch()).count() -
                          duration_cast<seconds>(earlier.time_since_epoch()).count());
}

// The stop flag starts false with the connection and is only ever set: this thread must
// not clear it, or a close requested before it started would be undone.
void Connection::serverPingThreadRoutine() {
  // Any message keeps a link alive, so a peer that answers pings but never the login would
  // otherwise hold its link, threads and descriptors for good.
  const Clock::time_point loginDeadline = Clock::now() + timing.loginWait;
  for (;;) {
    lastPingTime = Clock::now();
    queueTxMessage(buildServerPing());
    while (secondsBetween(lastPingTime, Clock::now()) < keepAlivePeriod) {
      std::this_thread::sleep_for(kStopCheckStep);
      if (pingStopRequested) return;
      if (state == CONN_STATE_AUTHENTICATING && Clock::now() >= loginDeadline) {
        endUnansweredLogin();
        return;
      }
    }
    if (rxEnded) {
      postClose(id);
      return;
    }
    if (pingStopRequested) return;
    const auto now = Clock::now();
    const int silence = secondsBetween(lastRxTime, now);
    const int sincePing = secondsBetween(lastPingTime, now);
    if (silence >= keepAliveTimeout) {
      bool errorKnown = false;
      {
        std::lock_guard<std::recursive_mutex> lock(stateMutex);
        errorKnown = serverError != 0 || clientError != 0;
      }
      if (!errorKnown) {
        wxLogWarning("Server keepalive timeout, shutting down connection %u... (%d, %d) %d/%d", static_cast<unsigned>(id),
                     sincePing, silence, keepAlivePeriod, keepAliveTimeout);
      }
      postClose(id);
      return;
    }
    if (silence >= 2 * keepAlivePeriod) {
      wxLogMessage("Server keepalive miss on connection %u: %d > %d (%d, %d) %d/%d", static_cast<unsigned>(id), silence,
                   keepAlivePeriod, sincePing, silence, keepAlivePeriod, keepAliveTimeout);
    } else if (connectionDebug & 1) {
      wxLogMessage("Server keepalive: %u (%d, %d) %d/%d", static_cast<unsigned>(id), sincePing, silence, keepAlivePeriod,
                   keepAliveTimeout);
    }
    if (pingStopRequested) return;
  }
}

void Connection::endUnansweredLogin() {
  error = true;
  wxLogWarning("Hub %s:%d did not answer the login within %lld ms, closing connection %u", transport->getHost(),
               transport->getPort(), static_cast<long long>(timing.loginWait.count()), static_cast<unsigned>(id));
  postClose(id);
}

void Connection::handleCloseConnection(wxThreadEvent& event) {
  event.Skip();
  const long target = event.GetExtraLong();
  if (target != -1 && target != id) return;
  if (closing) return;
  startClosing();
}

// Main thread. The close runs on its own thread, joined when the connection is deleted;
// its last act is the closed snapshot, after which the owner may delete the connection.
void Connection::startClosing() {
  closing = true;
  bindings.unbindAll();
  if (protocolHandler) protocolHandler->unbindEvents();
  try {
    closeThread = std::thread(&Connection::closeConnection, this);
  } catch (const std::system_error& failure) {
    // No thread to spare: the close runs here; each of its waits is bounded.
    wxLogError("Connection %u closes on the main thread: %s", static_cast<unsigned>(id), failure.what());
    closeConnection();
  }
}

void Connection::closeConnection() {
  // Stops a connect still under way from starting the link, and a key-password question
  // from waiting any longer; then the connect thread is waited for (its steps are bounded).
  rxStop = true;
  pingStopRequested = true;
  if (connectThread.joinable()) connectThread.join();
  bool linkMade = false;
  {
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    linkMade = state == CONN_STATE_ACTIVE || state == CONN_STATE_CONNECTING || state == CONN_STATE_AUTHENTICATING ||
               state == CONN_STATE_FAILED;
  }
  if (linkMade) {
    if (connectionDebug & 2) wxLogMessage("Closing connection %d", static_cast<int>(id));
    // Every wait of the link thread is bounded (a second at a time, a device's reply write
    // by its own limit); the close notification follows once it has stopped using the stream.
    wakeLinkThread();
    if (linkThread.joinable()) linkThread.join();
    transport->shutdown();
    if (pingThread.joinable()) pingThread.join();
    {
      std::lock_guard<std::mutex> queueLock(txMutex);
      txQueue.clear();
      controlTxQueue.clear();
    }
    // The link thread has ended: its queues are this thread's now.
    linkTxQueue.clear();
    linkControlQueue.clear();
    heldInQueue = 0;
    protocolHandler->queueMsg(nullptr);
    protocolHandler->stop();
    protocolHandler.reset();
    transport->close();
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    state = CONN_STATE_CLOSED;
  }
  // The last touch of this object: once the closed snapshot is out, the owner may delete
  // the connection.
  postConnectionEvent();
}

void Connection::handleServerConfigChanged(wxThreadEvent& event) {
  event.Skip();
  const auto change = takePayload<EVT_SERVER_CONFIG_CHANGED>(event);
  if (!change || change->connectionId != id) return;
  {
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    serverName = change->serverName;
    wayspotAvailable = change->wayspotAvailable;
    wayspotEnabled = change->wayspotEnabled;
    wayspotId = change->wayspotId;
  }
  postConnectionEvent();
}

void Connection::handleSetDebugLevel(wxThreadEvent& event) {
  const auto level = takePayload<EVT_SET_DEBUG_LEVEL>(event);
  if (!level) return;
  queueTxMessage(buildSetDebugLevel(static_cast<std::uint8_t>(level->level & 0xFF), level->text));
}

void Connection::postConnectionEvent() { postEvent<EVT_CONNECTION_STATE>(takeSnapshot()); }

// The local name is read from the settings after the state lock is let go.
ConnectionEvent Connection::takeSnapshot() {
  ConnectionEvent snapshot;
  {
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    fillSnapshot(snapshot);
  }
  application->configReadString(hubLocalNameKey(snapshot.serverSerial), snapshot.localName);
  return snapshot;
}

void Connection::fillSnapshot(ConnectionEvent& snapshot) const {
  snapshot.serverName = serverName;
  snapshot.interfaceName = interfaceName;
  snapshot.modelName = modelName;
  snapshot.host = transport->getHost();
  snapshot.serverSerial = serverSerial;
  snapshot.serverMajor = serverMajor;
  snapshot.serverMinor = serverMinor;
  snapshot.serverRevision = serverRevision;
  snapshot.remoteAdmin = remoteAdmin;
  snapshot.port = transport->getPort();
  snapshot.error = error;
  snapshot.secure = transport->isSecure();
  snapshot.connectionId = id;
  snapshot.state = state;
  snapshot.connectedTime = connectedTime;
  snapshot.uuid = uuid;
  snapshot.transportId = transport->getId();
  snapshot.wayspotAvailable = wayspotAvailable;
  snapshot.wayspotEnabled = wayspotEnabled;
  snapshot.wayspotId = wayspotId;
  snapshot.serverError = serverError;
  snapshot.clientError = clientError;
  snapshot.buildstring = buildstring;
  snapshot.peer = transport->getPeerAddressString();
}

wxString Connection::getCloseReasonText() const {
  std::lock_guard<std::recursive_mutex> lock(stateMutex);
  return connectionErrorText(serverError, clientError, false);
}

bool Connection::nameEquals(const wxString& serial) const {
  std::lock_guard<std::mutex> lock(serialMutex);
  return serialForMatching == serial;
}

void Connection::setMatchingSerial(const wxString& serial) {
  std::lock_guard<std::mutex> lock(serialMutex);
  serialForMatching = serial;
}

bool Connection::matchesHostPort(const wxString& host, std::int32_t port) const {
  return transport->getPort() == port && transport->getHost().IsSameAs(host, false);
}

bool Connection::matchesAddress(const wxString& hostColonPort) const {
  const int colon = hostColonPort.Find(':', true);
  const wxString host = colon == wxNOT_FOUND ? wxString() : hostColonPort.Left(static_cast<size_t>(colon));
  return matchesHostPort(host, toInt(hostColonPort.Mid(colon == wxNOT_FOUND ? 0 : static_cast<size_t>(colon) + 1)));
}

wxString Connection::getPeerCertificateText() { return transport->getPeerCertInfo(); }

wxString Connection::getPeerAddressString() { return transport->getPeerAddressString(); }

wxString Connection::getServerSerial() const {
  std::lock_guard<std::recursive_mutex> lock(stateMutex);
  return serverSerial;
}

wxString Connection::getServerName() const {
  std::lock_guard<std::recursive_mutex> lock(stateMutex);
  return serverName;
}

wxString Connection::getInterfaceName() const {
  std::lock_guard<std::recursive_mutex> lock(stateMutex);
  return interfaceName;
}

std::array<std::uint8_t, 16> Connection::getHubIdentifier() const {
  std::lock_guard<std::recursive_mutex> lock(stateMutex);
  return uuid;
}

Connection::HubVersion Connection::getHubVersion() const { return HubVersion{serverMajor, serverMinor, serverRevision}; }
