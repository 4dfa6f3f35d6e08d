/*
 * Carries traffic between one hub connection and the rest of the program, in both directions.
 * Incoming messages enter through queueMsgs: transfer completions go straight to the client
 * driver, the others into rxQueue, from which a thread of its own takes them one by one and picks
 * a handler by message type. The handlers decode a message, post the outcome through the hub's
 * backlog and pass on to the driver what it needs. The other way, bound engine events become
 * messages on the connection's transmit queue. An empty message ends the thread, and must be
 * queued before stop can return.
 */
#include "ProtocolHandler.h"

#include <wx/log.h>

#include <optional>
#include <tuple>
#include <utility>

#include "ClientDriver.h"
#include "EngineServices.h"
#include "HubBacklogs.h"
#include "HubReplies.h"
#include "HubRequests.h"
#include "IsoAckRepack.h"
#include "ProtocolHandlerConnection.h"
#include "core/ConfigKey.h"
#include "core/ConnectionState.h"
#include "core/EventBus.h"
#include "core/TextHelpers.h"
#include "core/Utf8Text.h"

namespace {

// The hub codes this client does not read go to the client driver as they are.
constexpr std::uint8_t kDriverTypes[] = {24, 26, 32, 34, 35, 37, 62, 73, 75};

// The engine's numbering of bind results; a group has no "group not owned" answer of its
// own, so for a group that code is just another refusal.
std::int32_t eventResultOf(std::int32_t hubResult, bool forDevice) {
  switch (hubResult) {
    case BIND_RESULT_OK:
      return 0;
    case BIND_RESULT_ERROR:
      return 1;
    case BIND_RESULT_PASSWORD:
      return 6;
    case BIND_RESULT_GROUP_NOT_OWNED:
      return forDevice ? 7 : 4;
    case BIND_RESULT_BLOCKED:
      return 8;
    // A code not listed here counts as a plain refusal, so an unfamiliar answer is never reported
    // as success.
    default:
      return 4;
  }
}

QualifiedAddressPayload qualifiedAddress(std::uint32_t address, std::uint16_t connectionId) {
  QualifiedAddressPayload payload;
  payload.address = address;
  payload.connectionId = connectionId;
  return payload;
}

template <class Record>
void fillConnectionValues(Record& record, const ProtocolHandlerConnection& connection) {
  record.connectionId = connection.connectionId();
  record.serverSerial = connection.getServerSerial();
  record.serverName = connection.getServerName();
  record.serverInterfaceName = connection.getInterfaceName();
  record.connectionUUID = connection.getHubIdentifier();
}

// The request's payload when it names this connection. Every connection's handler is
// offered the event, so it is passed on either way unless the caller takes that back.
template <int Id>
std::optional<CarriedBy<Id>> takeRequestFor(wxThreadEvent& event, std::uint16_t connectionId) {
  std::optional<CarriedBy<Id>> request = takePayload<Id>(event);
  if (!request) return std::nullopt;
  event.Skip();
  // Ids are compared after the payload is taken, so a caller that gets a value back knows the
  // request is its own.
  if (request->connectionId != connectionId) return std::nullopt;
  return request;
}

// A record's item among the hub's records: each link numbers its devices and groups apart.
std::uint64_t itemOf(std::uint16_t connectionId, std::uint32_t number) {
  // Connection 2 with number 5 gives 0x200000005. The id is widened first because a shift by 32
  // would exceed the width of an int.
  return (static_cast<std::uint64_t>(connectionId) << 32) | number;
}

bool supportsIgnoreDevice(const ProtocolHandlerConnection::HubVersion& version) {
  // Tuples compare from the left, number by number: 2.4.2 fails, while 2.4.3, 2.10.0 and 3.0.0
  // pass.
  return std::tie(version.serverMajor, version.serverMinor, version.serverRevision) >=
         std::make_tuple(2, 4, 3);
}

}  // namespace

ProtocolHandler::ProtocolHandler(ProtocolHandlerConnection& owner, ClientDriverSlot& driverSlot,
                                 std::chrono::milliseconds longestRoomWait)
    : roomWait(longestRoomWait),
      driverHolder(driverSlot),
      connection(owner),
      backlog(HubBacklogs::forHub(owner.getHost(), owner.getPort())),
      hubName([this] { return connection.describeHub(); }) {
  // The table must be complete before the thread starts, as rxThreadRoutine reads it without a
  // lock.
  fillHandlerTable();
  bindEvents();
  // Should the thread fail to start, unwinding destroys the bindings with the rest.
  rxThread = std::thread(&ProtocolHandler::rxThreadRoutine, this);
}

// Destroying a std::thread that is still joinable ends the program, so stop must have joined
// rxThread before this runs.
ProtocolHandler::~ProtocolHandler() = default;

// The index is the type byte of the message. A type whose entry stays empty is logged and its
// message discarded by rxThreadRoutine.
void ProtocolHandler::fillHandlerTable() {
  for (const std::uint8_t type : kDriverTypes)
    handlerTable[type] = &ProtocolHandler::releaseMessage;
  handlerTable[MSG_DEVICE_UNBIND_ACK] = &ProtocolHandler::handleDeviceUnbindAck;
  handlerTable[MSG_DEVICE_INFO] = &ProtocolHandler::handleDeviceInfoMsg;
  handlerTable[MSG_SERVER_MESSAGE] = &ProtocolHandler::handleServerMessage;
  handlerTable[MSG_DEVICE_BIND_ACK] = &ProtocolHandler::handleDeviceBindAck;
  handlerTable[MSG_SERVER_CONFIG_CHANGE] = &ProtocolHandler::handleServerConfigChange;
  handlerTable[MSG_SERVER_TEXT] = &ProtocolHandler::handleServerTextMsg;
  handlerTable[MSG_POWER_PORT_ACK] = &ProtocolHandler::handlePowerPortAck;
  handlerTable[MSG_USE_DEVICE_REQUEST] = &ProtocolHandler::handleUseDeviceRequest;
  handlerTable[MSG_GROUP_INFO] = &ProtocolHandler::handleGroupInfoMsg;
  handlerTable[MSG_GROUP_BIND_ACK] = &ProtocolHandler::handleGroupBindAck;
  handlerTable[MSG_GROUP_UNBIND_ACK] = &ProtocolHandler::handleGroupUnbindAck;
  handlerTable[MSG_ISO_ACK_V2] = &ProtocolHandler::handleIsoAckV2;
}

void ProtocolHandler::bindEvents() {
  bindings.bind(EVT_BIND_DEVICE, &ProtocolHandler::requestDeviceBind, this);
  bindings.bind(EVT_UNBIND_DEVICE, &ProtocolHandler::requestDeviceUnbind, this);
  bindings.bind(EVT_BIND_GROUP, &ProtocolHandler::requestGroupBind, this);
  bindings.bind(EVT_UNBIND_GROUP, &ProtocolHandler::requestGroupUnbind, this);
  bindings.bind(EVT_PORT_POWER_CONTROL, &ProtocolHandler::handlePortPowerControl, this);
  bindings.bind(EVT_IGNORE_DEVICE, &ProtocolHandler::requestIgnoreDevice, this);
  bindings.bind(EVT_DEVICE_PASSWORD, &ProtocolHandler::sendDevicePassword, this);
  bindings.bind(EVT_TOGGLE_WAYSPOT, &ProtocolHandler::requestToggleWayspot, this);
}

void ProtocolHandler::unbindEvents() { bindings.unbindAll(); }

// An empty message is allowed here and acts as the stop mark, being the last of its batch of one.
void ProtocolHandler::queueMsg(MessageBuffer message) {
  std::vector<MessageBuffer> one;
  one.push_back(std::move(message));
  queueMsgs(one);
}

// Takes over the whole batch and leaves the caller's vector empty, whether the messages are
// queued, handed to the driver or dropped.
void ProtocolHandler::queueMsgs(std::vector<MessageBuffer>& messages) {
  // The local USB side waits for each completion, and none changes what the engine knows:
  // they skip the queue and its thread's wake-up, and go first, as they came before what
  // the dispatch thread would do about them (a device's release, say).
  std::vector<MessageBuffer> completions;
  std::vector<MessageBuffer> others;
  for (MessageBuffer& message : messages) {
    // The stop mark has no bytes to read a type from, so it is tested for first and lands among
    // the others.
    const bool completion = message && isTransferCompletion(messageType(message.get()));
    (completion ? completions : others).push_back(std::move(message));
  }
  messages.clear();
  if (!completions.empty()) {
    // Without a driver the completions are simply freed at the end of this function; they never
    // count towards the queue's limits.
    if (ClientDriver* driver = driverHolder.load()) driver->completeTransfers(completions, connection.connectionId());
  }
  if (others.empty()) return;
  // Only an empty message in last place is recognised as the mark, so whoever ends the stream must
  // put it at the end of the batch.
  const bool stopMark = !others.back();
  {
    std::unique_lock<std::mutex> lock(queueMutex);
    // A hub that sends faster than the dispatch thread hands on waits in its own stream: the
    // link thread reads on once the queue has room. The stop mark never waits.
    const auto hasRoom = [this] {
      return queuedMessages < kMaximumQueuedMessages && queuedBytes < kMaximumQueuedBytes;
    };
    // The calling thread sleeps here for at most roomWait, with queueMutex released so that
    // takeNextMessage can make room. If there is still none, all the non-completion messages of
    // this batch are dropped together.
    if (!stopMark && !roomCondition.wait_for(lock, roomWait, hasRoom)) {
      // Released before the drop is counted, so that the backlog's lock and the call for the hub's
      // name do not nest inside queueMutex.
      lock.unlock();
      backlog->countDropped(others.size(), hubName);
      return;
    }
    // Room is checked once for the batch, not for each message, so the limits can be overshot:
    // with the count one below its maximum, a batch of ten ends nine above it.
    for (MessageBuffer& message : others) {
      if (message) {
        ++queuedMessages;
        queuedBytes += messageTotalSize(message.get());
      }
      rxQueue.push_back(std::move(message));
    }
  }
  // One wake-up is enough, as only the dispatch thread waits on this condition. It comes after the
  // lock is released, so the woken thread need not block on it at once.
  queueCondition.notify_one();
}

// Waits until the thread has worked through what was queued ahead of the stop mark. Without a mark
// in the queue this does not return, and the dispatch thread itself must not call it. A second
// call finds nothing to join.
void ProtocolHandler::stop() {
  if (rxThread.joinable()) rxThread.join();
}

MessageBuffer ProtocolHandler::takeNextMessage() {
  std::unique_lock<std::mutex> lock(queueMutex);
  queueCondition.wait(lock, [this] { return !rxQueue.empty(); });
  MessageBuffer message = std::move(rxQueue.front());
  rxQueue.pop_front();
  // The stop mark was not counted on its way in, so it is not counted off here; the two totals
  // must mirror queueMsgs exactly or they would drift.
  if (message) {
    --queuedMessages;
    queuedBytes -= messageTotalSize(message.get());
    // Sent even when the queue is still over a limit, because the waiting side checks both limits
    // again before it goes on.
    roomCondition.notify_one();
  }
  return message;
}

// Handles messages strictly in queue order, one at a time, until the stop mark turns the loop
// condition false. Each handler becomes the owner of its message.
void ProtocolHandler::rxThreadRoutine() {
  // The operation runs outside the lock, so a slow one never holds up the receive thread.
  while (MessageBuffer message = takeNextMessage()) {
    // Read now, because the message is moved away before the type is last needed.
    const std::uint8_t type = messageType(message.get());
    if (const MessageOperation operation = handlerTable[type]) {
      (this->*operation)(std::move(message));
    } else {
      logRecord(wxLOG_Error, wxString::Format("(QProtocolHandler) no handler function for msg %d",
                                              static_cast<int>(type)));
    }
  }
}

// Ends this class's ownership of the message in either case: with a driver it is handed over,
// without one it is freed on return. Callers must read what they need from it beforehand.
void ProtocolHandler::releaseMessage(MessageBuffer message) {
  // The slot stays empty until the engine first uses a device; until then the message has
  // no reader.
  if (ClientDriver* driver = driverHolder.load()) {
    driver->driverTxPut(std::move(message), connection.connectionId());
  }
}

// Handlers on the dispatch thread post through the backlog instead of directly, since it accounts
// for what of this hub's messages waits for the main thread. The bytes given are the payload
// length of the hub message behind the event.
template <int Id>
void ProtocolHandler::post(const CarriedBy<Id>& payload, std::size_t bytes) {
  backlog->post<Id>(payload, bytes, hubName);
}

// As post, but the item tells which device, group or connection the record describes, so that
// records of the same kind can be told apart.
template <int Id>
void ProtocolHandler::postRecord(const CarriedBy<Id>& payload, std::uint64_t item,
                                 std::size_t bytes) {
  backlog->postRecord<Id>(payload, item, bytes, hubName);
}

void ProtocolHandler::logRecord(wxLogLevel level, const wxString& text, const char* file, int line,
                                const char* function) {
  backlog->log(level, text, {file, line, function}, hubName);
}

wxString ProtocolHandler::readLocalName(const wxString& key) {
  wxString name;
  connection.getApplication()->configReadString(key, name);
  return name;
}

void ProtocolHandler::handleDeviceInfoMsg(MessageBuffer message) {
  std::optional<DeviceEvent> device = decodeDeviceInfo(message.get());
  if (!device) {
    logRecord(wxLOG_Error, "Device info bad length");
    return;
  }
  // The hub's address and whether the state is 0 decide admission. A refused device goes no
  // further: no settings are read and no event is posted for it.
  if (!reportedDevices.admit(device->address, device->state == 0)) {
    // Not each refusal is logged, so a hub that keeps reporting new devices does not fill the log;
    // the record carries the running total instead.
    if (reportedDevices.refusalWorthARecord()) {
      logRecord(wxLOG_Warning,
                wxString::Format("Hub %s reported more than %llu devices: %llu records of new "
                                 "devices dropped",
                                 hubName(),
                                 static_cast<unsigned long long>(ConnectionState::kMaximumDevices),
                                 static_cast<unsigned long long>(reportedDevices.refused())));
    }
    return;
  }
  device->portOnHub = static_cast<std::uint8_t>(addressToPortOnHub(device->address));
  // Must come before postRecord, whose item is built from the connectionId set here.
  fillConnectionValues(*device, connection);
  device->localName = readLocalName(deviceLocalNameKey(device->idVendor, device->idProduct,
                                                       device->deviceSerial, device->address));
  postRecord<EVT_DEVICE_INFO>(*device, itemOf(device->connectionId, device->address),
                              messageLength(message.get()));
}

void ProtocolHandler::handleGroupInfoMsg(MessageBuffer message) {
  std::optional<GroupEvent> group = decodeGroupInfo(message.get());
  if (!group) {
    logRecord(wxLOG_Error, "Group info bad length");
    return;
  }
  // Needed before the next two steps: the settings key uses the serverSerial and the record's item
  // the connectionId, and both are set here.
  fillConnectionValues(*group, connection);
  group->localName = readLocalName(groupLocalNameKey(group->serverSerial, group->group));
  postRecord<EVT_GROUP_INFO>(*group, itemOf(group->connectionId, group->group),
                             messageLength(message.get()));
}

void ProtocolHandler::handleDeviceBindAck(MessageBuffer message) {
  const std::optional<DeviceBindAck> ack = decodeDeviceBindAck(message.get());
  if (!ack) {
    logRecord(wxLOG_Error, "Device bind ack bad length");
    return;
  }
  const std::uint16_t connectionId = connection.connectionId();
  // Handled apart because waiting is not a final result: eventResultOf has no case for it and
  // would turn it into refusal 4.
  if (ack->result == BIND_RESULT_WAIT) {
    post<EVT_DEVICE_BIND_DEFERRED>(qualifiedAddress(ack->address, connectionId),
                                   messageLength(message.get()));
    return;
  }
  BindAckEvent bound;
  bound.address = ack->address;
  bound.connectionId = connectionId;
  bound.result = eventResultOf(ack->result, true);
  bound.speed = ack->speed;
  // Posted before the message is handed over, as its length is read here.
  post<EVT_DEVICE_BIND_ACK>(bound, messageLength(message.get()));
  // The driver attaches the device from the descriptors that follow the result.
  if (ack->result == BIND_RESULT_OK) releaseMessage(std::move(message));
}

// Works like the device answer, with a deferred event for a wait and a result event otherwise, but
// nothing goes to the driver, even on success.
void ProtocolHandler::handleGroupBindAck(MessageBuffer message) {
  const std::optional<GroupBindAck> ack = decodeGroupBindAck(message.get());
  if (!ack) {
    logRecord(wxLOG_Error, "Group bind ack bad length");
    return;
  }
  const std::uint16_t connectionId = connection.connectionId();
  if (ack->result == BIND_RESULT_WAIT) {
    QualifiedGroupPayload deferred;
    deferred.group = ack->group;
    deferred.connectionId = connectionId;
    post<EVT_GROUP_BIND_DEFERRED>(deferred, messageLength(message.get()));
    return;
  }
  GroupBindAckEvent bound;
  bound.group = ack->group;
  bound.connectionId = connectionId;
  bound.status = eventResultOf(ack->result, false);
  post<EVT_GROUP_BIND_ACK>(bound, messageLength(message.get()));
}

void ProtocolHandler::handleDeviceUnbindAck(MessageBuffer message) {
  const std::optional<DeviceUnbindAck> ack = decodeDeviceUnbindAck(message.get());
  if (!ack) {
    logRecord(wxLOG_Error, "Device unbind ack bad length");
    return;
  }
  const std::uint16_t connectionId = connection.connectionId();
  // Kept aside because the length is needed again after the message has been given away.
  const std::size_t bytes = messageLength(message.get());
  logRecord(wxLOG_Message, wxString::Format("Device %u UNBOUND from connection %d (%s %d)",
                                            ack->address, static_cast<int>(connectionId),
                                            ack->result < 0 ? "error" : "success", ack->result));
  // A negative result means the device stays bound: the driver is not told, and the user gets a
  // message box instead of the engine getting a release event.
  if (ack->result < 0) {
    post<EVT_DISPLAY_COALESCABLE_MESSAGE_BOX>(
        MessageBoxEvent("There was an error unsharing this device", MessageBoxEvent::kError),
        bytes);
    return;
  }
  // The driver detaches the device from the message, which is gone once handed over;
  // the event is built from the decoded copy.
  releaseMessage(std::move(message));
  UnbindAckEvent released;
  released.address = ack->address;
  released.connectionId = connectionId;
  released.status = ack->result;
  post<EVT_DEVICE_UNBIND_ACK>(released, bytes);
}

void ProtocolHandler::handleGroupUnbindAck(MessageBuffer message) {
  const std::optional<GroupUnbindAck> ack = decodeGroupUnbindAck(message.get());
  if (!ack) {
    logRecord(wxLOG_Error, "Group unbind ack bad length");
    return;
  }
  // Zero and positive results both count as released, as they do for a device.
  if (ack->result < 0) {
    post<EVT_DISPLAY_COALESCABLE_MESSAGE_BOX>(
        MessageBoxEvent("There was an error unsharing this group", MessageBoxEvent::kError),
        messageLength(message.get()));
    return;
  }
  GroupUnbindAckEvent released;
  released.group = ack->group;
  released.connectionId = connection.connectionId();
  released.status = ack->result;
  post<EVT_GROUP_UNBIND_ACK>(released, messageLength(message.get()));
}

void ProtocolHandler::handlePowerPortAck(MessageBuffer message) {
  const std::optional<PowerPortAck> ack = decodePowerPortAck(message.get());
  if (!ack) {
    logRecord(wxLOG_Error, "Power port ack bad length");
    return;
  }
  // Success needs no event or record; a failure is only logged.
  if (ack->result != 0) {
    logRecord(wxLOG_Warning, wxString::Format("Power control failed, error %d", ack->result));
  }
}

void ProtocolHandler::handleServerConfigChange(MessageBuffer message) {
  std::optional<ServerConfigChangedEvent> change = decodeServerConfigChange(message.get());
  if (!change) {
    logRecord(wxLOG_Error, "Server config bad length");
    return;
  }
  change->connectionId = connection.connectionId();
  // The connection id alone serves as the item, since this record describes the hub's link and not
  // one of its devices.
  postRecord<EVT_SERVER_CONFIG_CHANGED>(*change, change->connectionId,
                                        messageLength(message.get()));
}

void ProtocolHandler::handleServerTextMsg(MessageBuffer message) {
  // A text that does not decode is dropped without a log record.
  if (const std::optional<wxString> text = decodeServerText(message.get())) {
    post<EVT_DISPLAY_SINGLE_MESSAGE_BOX>(MessageBoxEvent(*text, MessageBoxEvent::kInformation),
                                         messageLength(message.get()));
  }
}

void ProtocolHandler::handleServerMessage(MessageBuffer message) {
  if (const std::optional<wxString> text = decodeServerMessage(message.get())) {
    // Host and port are added so that the user can tell which hub is speaking when several are
    // connected.
    const wxString shown =
        wxString::Format("%s (%s:%d)", *text, connection.getHost(), connection.getPort());
    post<EVT_DISPLAY_COALESCABLE_MESSAGE_BOX>(MessageBoxEvent(shown, MessageBoxEvent::kInformation),
                                              messageLength(message.get()));
  }
}

void ProtocolHandler::handleUseDeviceRequest(MessageBuffer message) {
  // The device address comes from the message header, so there is no payload to decode or to check
  // for length.
  post<EVT_USE_DEVICE>(qualifiedAddress(messageAddress(message.get()), connection.connectionId()),
                       messageLength(message.get()));
}

void ProtocolHandler::handleIsoAckV2(MessageBuffer message) {
  // Rewrites the message in place, bounded by the connection's maximum message size. If the layout
  // does not hold up, the message is discarded here and the driver never sees it.
  if (!repackIsoAckV2(message, connection.maxMessageSize())) {
    logRecord(wxLOG_Error, "ISO ack V2 bad layout");
    return;
  }
  releaseMessage(std::move(message));
}

void ProtocolHandler::requestDeviceBind(wxThreadEvent& event) {
  // Only queues the request; the outcome arrives later as a separate message, in
  // handleDeviceBindAck.
  if (const auto request = takeRequestFor<EVT_BIND_DEVICE>(event, connection.connectionId())) {
    connection.queueTxMessage(buildDeviceBind(request->address));
  }
}

void ProtocolHandler::requestDeviceUnbind(wxThreadEvent& event) {
  const auto request = takeRequestFor<EVT_UNBIND_DEVICE>(event, connection.connectionId());
  if (!request) return;
  // The driver winds the device's traffic down before the hub takes the device away.
  if (ClientDriver* driver = driverHolder.load()) {
    driver->prepareDeviceUnbind(request->address, request->connectionId);
  }
  // Sent even without a driver, as the hub's hold on the device does not depend on one here.
  connection.queueTxMessage(buildDeviceUnbind(request->address));
}

void ProtocolHandler::requestGroupBind(wxThreadEvent& event) {
  if (const auto request = takeRequestFor<EVT_BIND_GROUP>(event, connection.connectionId())) {
    connection.queueTxMessage(buildGroupBind(request->group));
  }
}

void ProtocolHandler::requestGroupUnbind(wxThreadEvent& event) {
  if (const auto request = takeRequestFor<EVT_UNBIND_GROUP>(event, connection.connectionId())) {
    connection.queueTxMessage(buildGroupUnbind(request->group));
  }
}

void ProtocolHandler::handlePortPowerControl(wxThreadEvent& event) {
  const auto request = takeRequestFor<EVT_PORT_POWER_CONTROL>(event, connection.connectionId());
  if (!request) return;
  const auto action = static_cast<std::int8_t>(request->on);
  // Action 0 is the only one logged; the others are sent without a record.
  if (action == 0) wxLogMessage("Power cycle device %d", static_cast<int>(request->address));
  connection.queueTxMessage(buildPortPowerControl(request->address, action, request->value));
}

void ProtocolHandler::requestIgnoreDevice(wxThreadEvent& event) {
  const auto request = takeRequestFor<EVT_IGNORE_DEVICE>(event, connection.connectionId());
  if (!request) return;
  const ProtocolHandlerConnection::HubVersion version = connection.getHubVersion();
  // The version is checked on this side, so an older hub is never sent the request and the user is
  // told why instead.
  if (supportsIgnoreDevice(version)) {
    connection.queueTxMessage(buildIgnoreDevice(request->idVendor, request->idProduct));
    return;
  }
  const wxString refusal = wxString::Format(
      "Only supported with server version 2.4.3 or later.\n\nThis server is version %u.%u.%u",
      static_cast<unsigned>(version.serverMajor), static_cast<unsigned>(version.serverMinor),
      static_cast<unsigned>(version.serverRevision));
  // Posted directly rather than through the backlog, since this answers a local request and not a
  // hub message.
  postEvent<EVT_DISPLAY_COALESCABLE_MESSAGE_BOX>(MessageBoxEvent(refusal, MessageBoxEvent::kError));
}

void ProtocolHandler::sendDevicePassword(wxThreadEvent& event) {
  const auto request = takeRequestFor<EVT_DEVICE_PASSWORD>(event, connection.connectionId());
  if (!request) return;
  // A password belongs to one hub's device; no other connection is offered it.
  event.Skip(false);
  // Its digest would be that of an empty password, which the hub would take as a wrong one.
  if (!isUnicodeText(request->string)) {
    wxLogError(
        "The password for device %u was not sent: it holds a character that has no UTF-8 "
        "form",
        static_cast<unsigned>(request->address));
    return;
  }
  // The order matters: the engine is told only after the message is queued, and not at all when
  // the password was refused above, so it does not await an answer to something never sent.
  connection.queueTxMessage(buildDevicePassword(request->address, request->string));
  // Every password reaches a hub here (typed, saved or a command's), and only here does the
  // engine learn that the hub's next answer for the device is awaited.
  connection.getApplication()->devicePasswordSent(request->address, request->connectionId);
}

void ProtocolHandler::requestToggleWayspot(wxThreadEvent& event) {
  const auto request = takePayload<EVT_TOGGLE_WAYSPOT>(event);
  if (!request) return;
  event.Skip();
  // This request names the hub by serial number and not by connection id, which is why
  // takeRequestFor is not used. The event is skipped before the comparison, so the other
  // connections' handlers see it too.
  if (request->serverSerial == connection.getServerSerial()) {
    connection.queueTxMessage(buildToggleWayspot(request->on));
  }
}
