/*
 * Passes messages between the local USB side and the connections to the hubs. A message from the
 * USB side is looked up by its type byte in a table, then handled here, dropped, or queued on its
 * connection under the type that hub understands. Messages the other way wait in a queue that
 * driverTxPut fills and driverTxBlockingTake empties. The set of bound devices, guarded by its own
 * mutex, supplies the unbind acknowledgements queued when a connection closes or all devices are
 * released. On a stop the devices go first and the connections after them.
 */
#include "ClientDriverBase.h"

#include <wx/log.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <limits>
#include <utility>

#include "core/Application.h"
#include "core/EventBus.h"
#include "core/PlatformState.h"
#include "discovery/ConnectionManager.h"
#include "hub/Connection.h"

namespace {

// What becomes of a message from the local USB side, by its type byte.
enum class RxAction : std::uint8_t { None, HubLoginAck, Discard, SendToConnection, ReturnToDriver };

using RxTable = std::array<RxAction, 256>;

RxTable makeRxTable() {
  // The empty braces set all entries to the enumerator of value 0, so None has to stay first in
  // RxAction. A type not entered below is then warned about and dropped.
  RxTable table{};
  table[MSG_HUB_LOGIN_ACK] = RxAction::HubLoginAck;
  table[MSG_DRIVER_DISCARD] = RxAction::Discard;
  table[MSG_PLATFORM_RETURN] = RxAction::ReturnToDriver;
  // The Linux relay sends 16, 21, 29, 33 and 39; the others serve other platform drivers.
  for (int type : std::initializer_list<int>{
           MSG_CTRL_REQUEST, MSG_BULK_INT_REQUEST, 23, MSG_PLATFORM_REQUEST_LEGACY,
           MSG_CLEAR_HALT_REQUEST, 31, MSG_UNLINK_REQUEST, 36, MSG_DEVICE_UNBIND, MSG_ISO_REQUEST,
           MSG_CLEAR_HALT_REQUEST_V2, MSG_PLATFORM_REQUEST, 61, 72, 74, 76}) {
    table[type] = RxAction::SendToConnection;
  }
  return table;
}

// One entry for each value of a byte, so the type of a message can index it without a range check.
const RxTable rxTable = makeRxTable();

// Each version part is compared on its own, as the hubs that need the older forms expect.
bool versionAtMost(const Connection::HubVersion& version, int major, int minor, int revision) {
  // Not an ordinary version order: 1.7.9 is not at most 1.8.1 here, because its revision 9 exceeds
  // 1.
  return version.serverMajor <= major && version.serverMinor <= minor &&
         version.serverRevision <= revision;
}

// The type under which this hub knows a message.
std::uint8_t typeForHub(std::uint8_t type, const Connection::HubVersion& version,
                        bool enableIsoV2) {
  switch (type) {
    case MSG_ISO_REQUEST: {
      // Here the version is compared in the usual order: 3.8 keeps the older type, while 3.9 and
      // 4.0 get the newer one if the setting allows it.
      const bool aboveThreeEight =
          version.serverMajor > 3 || (version.serverMajor == 3 && version.serverMinor > 8);
      if (enableIsoV2 && aboveThreeEight) return MSG_ISO_REQUEST_V2;
      break;
    }
    case MSG_CLEAR_HALT_REQUEST_V2:
      if (versionAtMost(version, 1, 8, 1)) return MSG_CLEAR_HALT_REQUEST;
      break;
    case MSG_PLATFORM_REQUEST:
      if (versionAtMost(version, 1, 8, 7)) return MSG_PLATFORM_REQUEST_LEGACY;
      break;
  }
  return type;
}

std::uint64_t boundDeviceKey(std::uint16_t connectionId, std::uint32_t address) {
  // With the connection in the upper half, the keys sort by connection first, so the devices of
  // one connection lie side by side in the set. Connection 2 with address 5 gives 0x200000005.
  return (std::uint64_t{connectionId} << 32) | address;
}

// The driver login acknowledgement: version at 34, flags at 35 to 38.
constexpr std::uint32_t kLoginAckVersionLength = 2;
constexpr std::uint32_t kLoginAckFlagsLength = 6;

}  // namespace

ClientDriverBase::ClientDriverBase(Application* app)
    : application(app), enableIsoV2(app->configReadBool("/General/EnableIsoV2", true)) {
  bindings.bind(EVT_STOP_DRIVER, &ClientDriverBase::handleStopDriver, this);
  bindings.bind(EVT_CONNECTION_STATE, &ClientDriverBase::handleConnectionState, this);
  bindings.bind(EVT_CLIENT_DRIVER_HOOK, &ClientDriverBase::handleClientDriverHook, this);
}

ClientDriverBase::~ClientDriverBase() {
  if (verbosity > 0) wxLogMessage("RX MAX: %u", static_cast<unsigned>(rxMax.load()));
  // Also covers the case that no stop event came; after one, the handlers are already unbound.
  bindings.unbindAll();
}

void ClientDriverBase::prepareDeviceUnbind(std::uint32_t, std::uint16_t) {}

void ClientDriverBase::handleClientDriverHook(wxThreadEvent&) {}

void ClientDriverBase::freeMessage(MessageBuffer, std::uint16_t) {}

void ClientDriverBase::driverTxPut(MessageBuffer message, std::uint16_t connectionId) {
  queue.put(DriverTxRecord{std::move(message), connectionId});
}

// Waits until there is a record. One without a message is passed on as it is, hence the check
// before the trace reads the header.
DriverTxRecord ClientDriverBase::driverTxBlockingTake() {
  DriverTxRecord record = queue.blockingTake();
  if (record.message && application->traceMessages) {
    wxLogMessage("u->d:%02d %02d", messageType(record.message.get()),
                 static_cast<int>(messageAddress(record.message.get())));
  }
  return record;
}

void ClientDriverBase::noteReceivedSize(const std::uint8_t* message) {
  // The total size is a 64-bit value; it is capped at the 32-bit maximum, since a plain cast could
  // turn a huge size into a small one.
  const auto total = static_cast<std::uint32_t>(std::min<std::uint64_t>(
      messageTotalSize(message), std::numeric_limits<std::uint32_t>::max()));
  std::uint32_t largest = rxMax.load();
  while (total > largest) {
    // A failed exchange loads the current value into largest. The loop then tries again, or ends
    // if another thread has meanwhile recorded a size at least as large.
    if (rxMax.compare_exchange_weak(largest, total)) {
      if (verbosity > 1) wxLogMessage("RX MAX: %u", static_cast<unsigned>(total));
      return;
    }
  }
}

// Returns true only if a connection took the message. False is no sign of an error by itself: an
// acknowledgement handled here and a discarded message return it too.
bool ClientDriverBase::handleDriverRxMsg(MessageBuffer message, std::uint16_t connectionId) {
  if (!message) return false;
  if (verbosity > 0) noteReceivedSize(message.get());
  const std::uint8_t type = messageType(message.get());
  const RxAction action = rxTable[type];
  if (action == RxAction::None) {
    wxLogWarning("ClientDriver no handler function for msg %d", type);
    return false;
  }
  if (application->traceMessages) {
    wxLogMessage("d->u:%02d %02d", type, static_cast<int>(messageAddress(message.get())));
  }
  switch (action) {
    case RxAction::HubLoginAck:
      handleHubLoginAck(std::move(message));
      break;
    case RxAction::ReturnToDriver:
      freeMessage(std::move(message), connectionId);
      break;
    case RxAction::SendToConnection:
      return sendToConnection(std::move(message), connectionId);
    case RxAction::Discard:
    case RxAction::None:
      break;
  }
  return false;
}

bool ClientDriverBase::sendToConnection(MessageBuffer message, std::uint16_t connectionId) {
  ConnectionManager* manager = application->connectionManager;
  if (!manager) return false;
  bool delivered = false;
  // Carries the refused size out of the callback, so the error is logged after withConnection has
  // returned. Zero can mean "not refused" because a refused size is above the limit and so never
  // zero.
  std::uint64_t tooBig = 0;
  manager->withConnection(connectionId, [&](Connection& connection) {
    // The type is rewritten in the message itself, before it is queued, since the version of the
    // hub is known only through its connection.
    message[hubheader::kType] =
        typeForHub(messageType(message.get()), connection.getHubVersion(), enableIsoV2);
    // The link's transmit thread would drop it, and the kernel's request would wait forever.
    if (messageTotalSize(message.get()) > connection.maxMessageSize()) {
      tooBig = messageTotalSize(message.get());
      return;
    }
    connection.queueTxMessage(std::move(message));
    delivered = true;
  });
  if (tooBig != 0) {
    wxLogError("Msg too big (%llu bytes) to send!", static_cast<unsigned long long>(tooBig));
  }
  return delivered;
}

void ClientDriverBase::handleHubLoginAck(MessageBuffer message) {
  const std::uint8_t* bytes = message.get();
  const std::uint32_t length = messageLength(bytes);
  if (length < kLoginAckVersionLength) {
    wxLogWarning("Driver login acknowledgement of %u bytes ignored", static_cast<unsigned>(length));
    return;
  }
  driverVersion = bytes[kHubHeaderSize + 1];
  // A shorter acknowledgement still sets the version but leaves the flags at their previous value.
  if (length >= kLoginAckFlagsLength) driverFlags = le::get32(bytes + kHubHeaderSize + 2);
  wxLogMessage("Connected to the %s Driver (Version %d) %08x", "Remoxa Manager",
               static_cast<int>(driverVersion.load()), static_cast<unsigned>(driverFlags.load()));
}

std::uint8_t ClientDriverBase::compressAddress(std::uint32_t address, std::uint16_t connectionId) {
  return addresses.compress(address, connectionId);
}

CompressedAddressSlot ClientDriverBase::lookupCompressedAddress(std::uint32_t compressed) const {
  return addresses.lookup(compressed);
}

void ClientDriverBase::releaseConnectionAddresses(std::uint16_t connectionId) {
  addresses.releaseConnection(connectionId);
}

int ClientDriverBase::getUsedDeviceCount() const {
  std::lock_guard<std::recursive_mutex> lock(boundDeviceMutex);
  return static_cast<int>(boundDevices.size());
}

std::int32_t ClientDriverBase::getDriverVersion() const { return driverVersion; }

std::int32_t ClientDriverBase::getDriverFlags() const {
  return static_cast<std::int32_t>(driverFlags.load());
}

void ClientDriverBase::insertBoundDevice(std::uint32_t address, std::uint16_t connectionId) {
  std::lock_guard<std::recursive_mutex> lock(boundDeviceMutex);
  boundDevices.insert(boundDeviceKey(connectionId, address));
}

void ClientDriverBase::removeBoundDevice(std::uint32_t address, std::uint16_t connectionId) {
  std::lock_guard<std::recursive_mutex> lock(boundDeviceMutex);
  boundDevices.erase(boundDeviceKey(connectionId, address));
}

void ClientDriverBase::handleStopDriver(wxThreadEvent&) {
  // Unbound first, so that connection events no longer reach this object while it stops.
  bindings.unbindAll();
  stop();
  // Only now may the connections close: the devices are detached by then.
  postEvent<EVT_STOP_CONNECTIONS>();
}

void ClientDriverBase::handleConnectionState(wxThreadEvent& event) {
  // Lets other handlers of the same event see it too.
  event.Skip();
  const auto snapshot = takePayload<EVT_CONNECTION_STATE>(event);
  if (!snapshot || snapshot->state != CONN_STATE_CLOSED) return;
  const std::uint16_t closed = snapshot->connectionId;
  std::lock_guard<std::recursive_mutex> lock(boundDeviceMutex);
  // The range runs from the first possible key of this connection to the first of the next: for
  // connection 2, from 0x200000000 up to but not including 0x300000000. Widening to 64 bits before
  // adding 1 keeps connection 65535 from wrapping to 0.
  queueUnbindAcks(boundDevices.lower_bound(boundDeviceKey(closed, 0)),
                  boundDevices.lower_bound((std::uint64_t{closed} + 1) << 32));
  // Queued behind the unbind acknowledgements, and under the same lock, so the devices of the
  // connection are dealt with before its closing.
  driverTxPut(allocateMessage(MSG_CONNECTION_CLOSED, closed, 0), closed);
}

void ClientDriverBase::unbindAllBoundDevices() {
  std::lock_guard<std::recursive_mutex> lock(boundDeviceMutex);
  queueUnbindAcks(boundDevices.begin(), boundDevices.end());
}

// The caller must hold boundDeviceMutex, as the set is read and changed here without locking. Each
// key is taken apart again: the lower 32 bits are the address, the upper part the connection.
void ClientDriverBase::queueUnbindAcks(std::set<std::uint64_t>::iterator first,
                                       std::set<std::uint64_t>::iterator end) {
  for (auto key = first; key != end; ++key) {
    driverTxPut(allocateMessage(MSG_DEVICE_UNBIND_ACK, static_cast<std::uint32_t>(*key), 0),
                static_cast<std::uint16_t>(*key >> 32));
  }
  // Erased in one go after the loop, because erasing a key inside it would invalidate the iterator
  // the loop stands on.
  boundDevices.erase(first, end);
}
