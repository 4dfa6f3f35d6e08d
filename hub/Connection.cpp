#include "Connection.h"

#include <cstring>
#include <ctime>
#include <unistd.h>
#include <wx/log.h>

#include "HubReplies.h"
#include "LoginMessages.h"
#include "ProtocolHandler.h"
#include "core/ConfigKey.h"
#include "core/ConnectionTexts.h"
#include "core/EngineServices.h"
#include "core/EventBus.h"
#include "core/TextHelpers.h"
#include "usb/ClientDriver.h"

std::atomic<bool> Connection::reportsLatency{false};

namespace {

constexpr std::uint32_t kSmallestHubBuffer = 0x81000;
constexpr std::uint32_t kLargestHubBuffer = 0x2001000;
constexpr std::uint32_t kDefaultMessageSize = 0x900000;
constexpr auto kDelayedClose = std::chrono::seconds(3);
constexpr auto kPingStep = std::chrono::milliseconds(100);

void postClose(std::uint16_t connectionId) { postEventNumber<EVT_CLOSE_CONNECTION>(connectionId); }

wxString shortHostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return wxString();
  return wxString::FromUTF8(name).BeforeFirst('.');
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

Connection::Connection(std::unique_ptr<Transport> link, EngineServices* app, const wxString&,
                       std::uint16_t connectionId, ClientDriverSlot& driver)
    : id(connectionId), lastRxTime(Clock::now()), application(app), driverHolder(driver),
      transport(std::move(link)), lastPingTime(Clock::now()) {
  transport->setOwner(this);
  loadSettings();
  bindings.bind(EVT_CLOSE_CONNECTION, &Connection::handleCloseConnection, this);
  bindings.bind(EVT_SERVER_CONFIG_CHANGED, &Connection::handleServerConfigChanged, this);
  bindings.bind(EVT_SET_DEBUG_LEVEL, &Connection::handleSetDebugLevel, this);
  protocolHandler = std::make_unique<ProtocolHandler>(*this, driverHolder);
  if (transport->isClosed()) {
    connectThread = std::thread(&Connection::connectThreadRoutine, this);
  } else {
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    startConnection();
  }
}

Connection::~Connection() { bindings.unbindAll(); }

void Connection::loadSettings() {
  keepAlivePeriod = application->configReadIntMin("/Transport/KeepAlivePeriod", 3, 1);
  keepAliveTimeout = application->configReadIntMin("/Transport/KeepAliveTimeout", 20, 15);
  connectionDebug = application->configReadIntValue("/Transport/ConnectionDebug", 0);
}

void Connection::queueTxMessage(MessageBuffer message) {
  {
    std::lock_guard<std::mutex> lock(txMutex);
    txQueue.push_back(std::move(message));
  }
  txCondition.notify_one();
}

void Connection::connectThreadRoutine() {
  std::lock_guard<std::recursive_mutex> lock(stateMutex);
  if (application->isHiddenHub(transport->getHost(), static_cast<std::uint32_t>(transport->getPort()), true)) {
    clientError = CLOSE_REASON_HIDDEN;
  }
  state = CONN_STATE_CONNECTING;
  postConnectionEvent();
  if (clientError == CLOSE_REASON_HIDDEN) {
    closeOnConnectError(wxString::Format("Hub %s:%u is hidden", transport->getHost(),
                                         static_cast<unsigned>(transport->getPort())));
    return;
  }
  const wxString failure = transport->connect();
  if (!failure.empty()) {
    if (transport->isHiddenHub()) clientError = CLOSE_REASON_HIDDEN;
    error = true;
    postConnectionEvent();
    closeOnConnectError(failure);
    return;
  }
  if (transport->isSecure()) {
    const wxString tlsFailure = transport->startTLS();
    if (!tlsFailure.empty()) {
      if (tlsFailure.Contains("EXPIRED CERTIFICATE")) clientError = CLOSE_REASON_EXPIRED_CERT;
      closeOnConnectError(tlsFailure);
      return;
    }
  }
  startConnection();
}

void Connection::startConnection() {
  connectedTime = std::time(nullptr);
  state = CONN_STATE_AUTHENTICATING;
  wxLogMessage("%s:%d connected as connection %u %s", transport->getHost(), transport->getPort(),
               static_cast<unsigned>(id), transport->isSecure() ? "(secure)" : "");
  postConnectionEvent();
  txThread = std::thread(&Connection::txThreadRoutine, this);
  rxThread = std::thread(&Connection::rxThreadRoutine, this);
  queueTxMessage(buildLoginMessage());
  pingThread = std::thread(&Connection::serverPingThreadRoutine, this);
}

MessageBuffer Connection::buildLoginMessage() {
  const wxString clientId = application->configReadStringValue("/Settings/ClientId", "");
  std::lock_guard<std::recursive_mutex> lock(loginMutex);
  return buildLogin(clientId, shortHostName(), application->managerRxBufferSize(0));
}

void Connection::closeOnConnectError(const wxString& text) {
  error = true;
  wxLogMessage("%s", text);
  // Keeps only the id: the connection may be gone when it wakes.
  const std::uint16_t connectionId = id;
  std::thread([connectionId] {
    std::this_thread::sleep_for(kDelayedClose);
    postClose(connectionId);
  }).detach();
}

void Connection::handleServerLoginAckMsg(MessageBuffer message) {
  std::lock_guard<std::recursive_mutex> lock(stateMutex);
  if (state == CONN_STATE_CLOSED) return;
  if (!bindToProtocolHandler(message.get())) return;
  state = serverError != 0 ? CONN_STATE_FAILED : CONN_STATE_ACTIVE;
  postConnectionEvent();
  if (serverError != 0) {
    wxLogError("Server error %d, closing connection %d", serverError, static_cast<int>(id));
    transport->shutdown();
    return;
  }
  queueTxMessage(buildLoginDone());
}

bool Connection::bindToProtocolHandler(const std::uint8_t* message) {
  const auto ack = decodeLoginAck(message);
  if (!ack) {
    wxLogError("This Manager is not compatible with the Hub at %s. Please update both Manager and Hub to newest "
               "released versions",
               transport->getPeerAddressString());
    clientError = CLOSE_REASON_INCOMPATIBLE;
    refuse();
    return false;
  }
  serverSerial = ack->serverSerial;
  {
    std::lock_guard<std::mutex> serialLock(serialMutex);
    serialForMatching = serverSerial;
  }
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
  // A plain link has no hub certificate to check; asking would refuse every unencrypted hub.
  const wxString certificateProblem = transport->isSecure() ? transport->checkServerCert(serverSerial) : wxString();
  if (!certificateProblem.empty()) {
    wxLogMessage("Invalid certificate provided by server %s. (%s)", serverSerial, certificateProblem);
    clientError = CLOSE_REASON_INVALID_CERT;
    refuse();
    return false;
  }
  if (application->hasDuplicateName(serverSerial, id)) {
    clientError = CLOSE_REASON_DUPLICATE;
    wxLogMessage("Duplicate connection %d to %s, closing.", static_cast<int>(id), serverSerial);
    refuse();
    return false;
  }
  return true;
}

void Connection::refuse() {
  state = CONN_STATE_FAILED;
  postConnectionEvent();
  transport->shutdown();
}

void Connection::txThreadRoutine() {
  const bool optimizeIsoOut = application->configReadBool("/General/OptimizeIsoOut", false);
  for (;;) {
    MessageBuffer message;
    {
      std::unique_lock<std::mutex> lock(txMutex);
      txCondition.wait(lock, [this] { return !txQueue.empty(); });
      message = std::move(txQueue.front());
      txQueue.pop_front();
    }
    if (!message) return;
    if (connectionDebug & 2) wxLogMessage("tx %d %d", messageType(message.get()), static_cast<int>(messageLength(message.get())));
    // One oversized request (say, from the driver) must not end the link for every device.
    if (messageTotalSize(message.get()) > maxMessage) {
      error = true;
      wxLogError("Msg too big (%u bytes) to send!", static_cast<unsigned>(messageTotalSize(message.get())));
      continue;
    }
    MessageBuffer localAck = optimizeIsoOut ? localIsoOutAck(message.get()) : nullptr;
    if (!transport->sendMsg(message)) {
      // The stream is broken: close, rather than leave later messages queued on a dead link.
      postClose(id);
      return;
    }
    if (localAck) {
      ClientDriver* driver = driverHolder.load();
      std::thread([ack = std::move(localAck), driver, connectionId = id]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (driver) driver->driverTxPut(std::move(ack), connectionId);
      }).detach();
    }
  }
}

void Connection::rxThreadRoutine() {
  while (!rxStop) {
    MessageBuffer message = transport->readMsg();
    if (!message) break;
    if (connectionDebug & 2) wxLogMessage("rx %d %d", messageType(message.get()), static_cast<int>(messageLength(message.get())));
    lastRxTime = Clock::now();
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
          protocolHandler->queueMsg(std::move(message));
        } else {
          dropBeforeLogin(message.get());
        }
    }
  }
  rxEnded = true;
}

bool Connection::isActive() const {
  std::lock_guard<std::recursive_mutex> lock(stateMutex);
  return state == CONN_STATE_ACTIVE;
}

// A hub that has not passed the login and the certificate check may not attach devices,
// start binds or change the model; its texts are still worth a log line.
void Connection::dropBeforeLogin(const std::uint8_t* message) {
  std::optional<wxString> text;
  if (messageType(message) == MSG_SERVER_TEXT) text = decodeServerText(message);
  if (messageType(message) == MSG_SERVER_MESSAGE) text = decodeServerMessage(message);
  if (text) {
    wxLogMessage("Connection %u: hub text before login: %s", static_cast<unsigned>(id), *text);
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
  postEvent<EVT_LATENCY_STATISTIC>(statistic);
}

int Connection::secondsBetween(Clock::time_point earlier, Clock::time_point later) {
  using std::chrono::duration_cast;
  using std::chrono::seconds;
  return static_cast<int>(duration_cast<seconds>(later.time_since_epoch()).count() -
                          duration_cast<seconds>(earlier.time_since_epoch()).count());
}

void Connection::serverPingThreadRoutine() {
  pingStopRequested = false;
  for (;;) {
    lastPingTime = Clock::now();
    queueTxMessage(buildServerPing());
    while (secondsBetween(lastPingTime, Clock::now()) < keepAlivePeriod) {
      std::this_thread::sleep_for(kPingStep);
      if (pingStopRequested) return;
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

void Connection::handleCloseConnection(wxThreadEvent& event) {
  event.Skip();
  const long target = event.GetExtraLong();
  if (target != -1 && target != id) return;
  if (closing) return;
  closing = true;
  bindings.unbindAll();
  protocolHandler->unbindEvents();
  // Detached: its last act is the closed snapshot, after which the manager may delete us.
  std::thread(&Connection::closeConnection, this).detach();
}

void Connection::closeConnection() {
  std::unique_lock<std::recursive_mutex> lock(stateMutex);
  if (state == CONN_STATE_WAITING && connectThread.joinable()) {
    // The connect attempt has not begun: let it run its course, then close what it made,
    // since the manager waits for the closed snapshot of every connection it asked to close.
    lock.unlock();
    connectThread.join();
    lock.lock();
  }
  if (state != CONN_STATE_ACTIVE && state != CONN_STATE_CONNECTING && state != CONN_STATE_AUTHENTICATING &&
      state != CONN_STATE_FAILED) {
    const ConnectionEvent last = takeSnapshot();
    lock.unlock();
    postEvent<EVT_CONNECTION_STATE>(last);
    return;
  }
  if (connectionDebug & 2) wxLogMessage("Closing connection %d", static_cast<int>(id));
  transport->shutdown();
  rxStop = true;
  pingStopRequested = true;
  lock.unlock();
  for (std::thread* worker : {&connectThread, &rxThread, &pingThread}) {
    if (worker->joinable()) worker->join();
  }
  if (txThread.joinable()) {
    queueTxMessage(nullptr);
    txThread.join();
  }
  {
    std::lock_guard<std::mutex> queueLock(txMutex);
    txQueue.clear();
  }
  protocolHandler->queueMsg(nullptr);
  protocolHandler->stop();
  protocolHandler.reset();
  transport->close();
  lock.lock();
  state = CONN_STATE_CLOSED;
  const ConnectionEvent last = takeSnapshot();
  lock.unlock();
  // The last touch of this object: once the closed snapshot is out, the manager may
  // delete the connection.
  postEvent<EVT_CONNECTION_STATE>(last);
}

void Connection::handleServerConfigChanged(wxThreadEvent& event) {
  event.Skip();
  const auto change = takePayload<EVT_SERVER_CONFIG_CHANGED>(event);
  if (!change || change->connectionId != id) return;
  std::lock_guard<std::recursive_mutex> lock(stateMutex);
  serverName = change->serverName;
  wayspotAvailable = change->wayspotAvailable;
  wayspotEnabled = change->wayspotEnabled;
  wayspotId = change->wayspotId;
  postConnectionEvent();
}

void Connection::handleSetDebugLevel(wxThreadEvent& event) {
  const auto level = takePayload<EVT_SET_DEBUG_LEVEL>(event);
  if (!level) return;
  queueTxMessage(buildSetDebugLevel(static_cast<std::uint8_t>(level->level & 0xFF), level->text));
}

void Connection::postConnectionEvent() { postEvent<EVT_CONNECTION_STATE>(takeSnapshot()); }

ConnectionEvent Connection::takeSnapshot() {
  std::lock_guard<std::recursive_mutex> lock(stateMutex);
  ConnectionEvent snapshot;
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
  application->configReadString("/Hubs/" + escapeKeyComponent(serverSerial), snapshot.localName);
  return snapshot;
}

wxString Connection::getCloseReasonText() const {
  std::lock_guard<std::recursive_mutex> lock(stateMutex);
  return connectionErrorText(serverError, clientError, false);
}

bool Connection::nameEquals(const wxString& serial) const {
  std::lock_guard<std::mutex> lock(serialMutex);
  return serialForMatching == serial;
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

Connection::HubVersion Connection::getHubVersion() const {
  std::lock_guard<std::recursive_mutex> lock(stateMutex);
  return HubVersion{serverMajor, serverMinor, serverRevision};
}
