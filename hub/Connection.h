#pragma once
// The client's side of one link to one hub. It connects (connect thread), logs in, keeps
// the link alive both ways (keep-alive thread), and serves the link from one event loop (the
// link thread): each turn it writes what is queued (control requests ahead of the rest, and
// bulk requests held back while another device on the link waits for a control or interrupt
// answer: LinkFairShare), then reads every message the stream holds, handles the login
// acknowledgement and the pings itself and hands all else to its protocol handler; with
// nothing to do it waits for the socket or for a queued message. One thread for both
// directions: a request and the answers that came meanwhile cost one wake-up, not one each.
// Every state change is posted as a ConnectionEvent (14);
// EVT_CLOSE_CONNECTION (35) naming it, or -1, closes it. Created and deleted by the
// connection manager on the main thread; deleted only after its CONN_STATE_CLOSED snapshot
// was posted.
//
// Locks: see LockOrder.h. No lock of the connection is held while it asks its owner.
#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ClientDriverSlot.h"
#include "HubBacklog.h"
#include "HubMessage.h"
#include "LinkFairShare.h"
#include "ProtocolHandlerConnection.h"
#include "Transport.h"
#include "TransportOwner.h"
#include "core/ConnectionEvent.h"
#include "core/EventBindings.h"

class EngineServices;
class LinkDeviceSockets;
class ProtocolHandler;

class Connection : public TransportOwner, public ProtocolHandlerConnection {
 public:
  using Clock = std::chrono::steady_clock;

  struct Timing {
    // From a failed connect attempt to the close request that ends the connection.
    std::chrono::milliseconds delayedClose{3000};
    // The smallest keep-alive timeout a setting may ask for, in seconds.
    int keepAliveTimeoutMinimum = 15;
    // From sending an isochronous OUT request to handing the driver its local acknowledgement.
    std::chrono::milliseconds isoOutAckDelay{5};
    // How long bulk requests count as out, and wait at most, while another device waits.
    LinkFairShare::Limits bulkShare;
    // From the link coming up to the hub's answer to the login; past it the link ends, even
    // if the hub goes on answering pings.
    std::chrono::milliseconds loginWait = kConnectWait;
  };

  // The transport passes to the connection, which starts connecting at once. Throws
  // std::system_error, with nothing left running, when its threads cannot be started.
  Connection(std::shared_ptr<Transport> transport, EngineServices* application, std::uint16_t connectionId,
             ClientDriverSlot& driverHolder);
  Connection(std::shared_ptr<Transport> transport, EngineServices* application, std::uint16_t connectionId,
             ClientDriverSlot& driverHolder, Timing timing);
  // Main thread. A connection not yet closed is closed here; either way every thread of it
  // has ended when this returns (each of their waits is bounded).
  ~Connection() override;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Any thread: the queue owns the message from now on.
  void queueTxMessage(MessageBuffer message) override;

  // The serial this connection logged in with, once its owner accepted it as the only one;
  // set and compared by the owner only.
  bool nameEquals(const wxString& serial) const;
  void setMatchingSerial(const wxString& serial);
  bool matchesHostPort(const wxString& host, std::int32_t port) const;
  bool matchesAddress(const wxString& hostColonPort) const;
  wxString getPeerCertificateText();
  wxString getPeerAddressString();
  wxString getHost() const override { return transport->getHost(); }
  std::int32_t getPort() const override { return transport->getPort(); }

  // What the transport and the protocol handler read of their connection. The id, the
  // maximum message size, the stop request and the hub version take no lock.
  std::uint16_t connectionId() const override { return id; }
  std::uint32_t maxMessageSize() const override { return maxMessage; }
  bool rxStopRequested() const override { return rxStop; }
  void setError() override { error = true; }
  wxString getCloseReasonText() const override;
  wxString getServerSerial() const override;
  wxString getServerName() const override;
  wxString getInterfaceName() const override;
  std::array<std::uint8_t, 16> getHubIdentifier() const override;
  HubVersion getHubVersion() const override;
  EngineServices* getApplication() const override { return application; }

  // The desktop program measures keep-alive round trips; the headless program does not.
  static void setReportsLatency(bool reports) { reportsLatency = reports; }

 private:
  void loadSettings();
  void connectThreadRoutine();
  void startConnection();
  MessageBuffer buildLoginMessage();
  void closeOnConnectError(const wxString& text);
  void handleServerLoginAckMsg(MessageBuffer message);
  bool takeLoginAck(const std::uint8_t* message);
  bool passesHubChecks(const wxString& serial);
  void refuse();
  using DueAcks = std::deque<std::pair<Clock::time_point, MessageBuffer>>;
  void linkThreadRoutine();
  // Frames the next batch; false when the stream cannot take it (the link must close).
  bool frameNextBatch(bool optimizeIsoOut, DueAcks& dueAcks);
  // Takes the next batch of queued messages: control requests first, then the rest in order,
  // up to kBatchBytes, passing over the bulk requests the fair share holds back together with
  // every later message of their devices.
  struct Queued {
    MessageBuffer message;
    Transport::FrameAhead ahead;
  };
  std::vector<Queued> takeTxBatch();
  // Moves what other threads queued behind the link thread's own queues.
  void collectQueued();
  // Waits until a message is queued (unless bytes are still to be written), the stream can
  // move, an acknowledgement or a held request falls due, or a second has passed.
  void waitForWork(const DueAcks& dueAcks, const LinkDeviceSockets* devices);
  void wakeLinkThread();
  void deliverDueAcks(DueAcks& dueAcks);
  // Handles what the connection itself answers and empties it; leaves the rest for the
  // protocol handler. `arrived`: when the read that brought it ended.
  void handleReceived(MessageBuffer& message, Clock::time_point arrived);
  // A transfer's answer closes its request in the fair share, which may let held ones go.
  void noteTransferAnswer(const std::uint8_t* message, Clock::time_point arrived);
  bool isActive() const;
  void dropBeforeLogin(const std::uint8_t* message);
  void handleClientPingMsg();
  void handleServerPingAckMsg();
  void serverPingThreadRoutine();
  void endUnansweredLogin();
  void startClosing();
  void closeConnection();
  void handleCloseConnection(wxThreadEvent& event);
  void handleServerConfigChanged(wxThreadEvent& event);
  void handleSetDebugLevel(wxThreadEvent& event);
  void postConnectionEvent();
  ConnectionEvent takeSnapshot();
  void fillSnapshot(ConnectionEvent& snapshot) const;
  static int secondsBetween(Clock::time_point earlier, Clock::time_point later);

  static std::atomic<bool> reportsLatency;

  wxString serverName;
  const std::uint16_t id;
  std::atomic<Clock::time_point> lastRxTime;
  wxString serverSerial;
  wxString modelName;
  wxString interfaceName;
  std::uint32_t hubFlags = 0;
  std::atomic<std::uint32_t> maxMessage{0x900000};
  std::atomic<std::uint8_t> serverMajor{0};
  std::atomic<std::uint8_t> serverMinor{0};
  std::atomic<std::uint8_t> serverRevision{0};
  EngineServices* application;
  const Timing timing;
  int keepAlivePeriod = 3;
  int keepAliveTimeout = 20;
  int connectionDebug = 0;
  std::time_t connectedTime = 0;
  std::atomic<bool> pingStopRequested{false};
  std::atomic<bool> rxStop{false};
  std::atomic<bool> rxEnded{false};
  std::mutex txMutex;
  mutable std::recursive_mutex stateMutex;
  std::recursive_mutex loginMutex;
  std::thread linkThread;
  std::thread connectThread;
  std::thread pingThread;
  std::thread closeThread;
  // Guarded by txMutex: what other threads queued since the link thread last collected it,
  // and whether the link thread waits for a queued message (and so must be woken through
  // wakeFd). Control requests are short, and often what a device's driver waits on, so they
  // go before queued bulk transfers instead of behind them.
  std::deque<Queued> txQueue;
  std::deque<Queued> controlTxQueue;
  bool linkThreadWaits = false;
  // The link thread's alone, so a batch's bookkeeping holds up no thread that queues: what
  // it collected and has not framed yet, the queues it collects into (emptied, so that they
  // keep their room), the fair share, how many of the first entries of linkTxQueue the last
  // batch passed over, and whether an answer came since.
  std::deque<Queued> linkTxQueue;
  std::deque<Queued> linkControlQueue;
  std::deque<Queued> collectedTx;
  std::deque<Queued> collectedControl;
  LinkFairShare fairShare;
  std::size_t heldInQueue = 0;
  bool shareChanged = false;
  int wakeFd = -1;
  std::unique_ptr<ProtocolHandler> protocolHandler;
  ClientDriverSlot& driverHolder;
  std::shared_ptr<Transport> transport;
  // What of the hub's messages waits for the main thread, shared with the protocol handler.
  const std::shared_ptr<HubBacklog> backlog;
  // Written under stateMutex; atomic so that the link thread reads it per message unlocked.
  std::atomic<std::int32_t> state{2};
  std::atomic<bool> error{false};
  bool remoteAdmin = false;
  std::array<std::uint8_t, 16> uuid{};
  std::atomic<Clock::time_point> lastPingTime;
  bool wayspotAvailable = false;
  bool wayspotEnabled = false;
  std::array<std::uint8_t, 16> wayspotId{};
  std::int32_t serverError = 0;
  std::int32_t clientError = 0;
  wxString buildstring;
  // The serial again, under a lock of its own that nothing else is taken under: the owner
  // compares it under its own lock.
  mutable std::mutex serialMutex;
  wxString serialForMatching;
  bool closing = false;
  EventBindings bindings;
};
