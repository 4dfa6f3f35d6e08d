// The driver base on its own: the driver-bound queue, the message table without hub
// connections, the driver login acknowledgement, the largest-message record and the three
// event handlers.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <ostream>
#include <thread>
#include <vector>

#include "RecordingDriver.h"
#include "core/EventBindings.h"
#include "core/EventBus.h"
#include "core/PlatformState.h"
#include "testbed/support/StandaloneApplication.h"
#include "testbed/support/TempDir.h"
#include "tests/hub/CapturingLog.h"
#include "tests/support/EventLoop.h"

namespace {

// A queue record reduced to plain values, so whole sequences compare with one EXPECT_EQ and the
// message buffer can be freed at once. With hasMessage false, type and address are put as 0, since
// an end record carries only its connection.
struct Taken {
  bool hasMessage;
  std::uint8_t type;
  std::uint32_t address;
  std::uint16_t connectionId;

  bool operator==(const Taken& other) const {
    return hasMessage == other.hasMessage && type == other.type && address == other.address &&
           connectionId == other.connectionId;
  }
};

// gtest prints through this when two sequences differ.
std::ostream& operator<<(std::ostream& out, const Taken& taken) {
  if (!taken.hasMessage) return out << "end record for " << taken.connectionId;
  return out << "type " << int{taken.type} << " address " << taken.address << " for "
             << taken.connectionId;
}

Taken unbindAck(std::uint32_t address, std::uint16_t connectionId) {
  return {true, MSG_DEVICE_UNBIND_ACK, address, connectionId};
}
// The notice carries the connection id twice: in the record and in the message's address field.
Taken closedNotice(std::uint16_t connectionId) {
  return {true, MSG_CONNECTION_CLOSED, connectionId, connectionId};
}

// Sets the global verbosity for one scope and restores the old level even when an ASSERT leaves
// the test early. The driver reads the global while it runs, so what is to be measured must happen
// inside the scope.
class Verbosity {
 public:
  explicit Verbosity(std::uint32_t level) : previous(verbosity) { verbosity = level; }
  ~Verbosity() { verbosity = previous; }

 private:
  std::uint32_t previous;
};

ConnectionEvent snapshot(std::uint16_t connectionId, std::int32_t state) {
  ConnectionEvent event;
  event.connectionId = connectionId;
  event.state = state;
  return event;
}

class DriverBase : public testing::Test {
 protected:
  // Fixture members are already built here, so events still queued are delivered now and not in
  // the middle of the test body.
  void SetUp() override { deliverQueuedEvents(); }

  // Everything queued so far, in order: a marker put now comes out after it.
  std::vector<Taken> drain() {
    // The marker also keeps the blocking take from waiting forever on an empty queue. This needs
    // the test to be the only taker, or another thread could remove the marker.
    driver->driverTxPut(allocateMessage(0xFF, 0xFFFFFFFF, 0), 0xFFFF);
    std::vector<Taken> taken;
    for (;;) {
      const DriverTxRecord record = driver->driverTxBlockingTake();
      // An end record has no buffer, so it must be handled before messageType and messageAddress
      // read one.
      if (!record.message) {
        taken.push_back({false, 0, 0, record.connectionId});
        continue;
      }
      const Taken next{true, messageType(record.message.get()),
                       messageAddress(record.message.get()), record.connectionId};
      // All four fields must match: a real record for address 0xFFFFFFFF on connection 0 is still
      // collected.
      if (next == Taken{true, 0xFF, 0xFFFFFFFF, 0xFFFF}) return taken;
      taken.push_back(next);
    }
  }

  // A message of `total` bytes in all.
  static MessageBuffer sized(std::uint8_t type, std::uint32_t total) {
    // The header takes 33 bytes, so a total of 133 asks for a payload of 100. A total below 33
    // would wrap around to a huge unsigned size.
    return allocateMessage(type, 0, total - 33);
  }

  TempDir dir;
  StandaloneApplication app{dir.path()};
  // Declared last and so destroyed first, while app and the directory still exist. It is a pointer
  // so that a test can destroy or rebuild the driver midway.
  std::unique_ptr<RecordingDriver> driver = std::make_unique<RecordingDriver>(&app);
};

}  // namespace

TEST_F(DriverBase, RecordsComeOutInTheOrderTheyWerePut) {
  driver->driverTxPut(allocateMessage(MSG_CTRL_ACK, 11, 0), 1);
  driver->driverTxPut(nullptr, 3);
  driver->driverTxPut(allocateMessage(MSG_DEVICE_UNBIND_ACK, 12, 0), 2);
  EXPECT_EQ(drain(),
            (std::vector<Taken>{{true, MSG_CTRL_ACK, 11, 1}, {false, 0, 0, 3}, unbindAck(12, 2)}));
}

TEST_F(DriverBase, ATakeOnAnEmptyQueueWaitsForAPut) {
  auto taker = std::async(std::launch::async, [this] { return driver->driverTxBlockingTake(); });
  // A timeout is the wanted result here. A slow machine can't make this check fail, as a thread
  // that starts late times out too; the 30 seconds below only bound a hang.
  EXPECT_EQ(taker.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  driver->driverTxPut(allocateMessage(MSG_ISO_ACK, 5, 0), 4);
  ASSERT_EQ(taker.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const DriverTxRecord record = taker.get();
  ASSERT_TRUE(record.message);
  EXPECT_EQ(messageType(record.message.get()), MSG_ISO_ACK);
  EXPECT_EQ(record.connectionId, 4);
}

TEST_F(DriverBase, TypesWithoutAnEntryAreLoggedAndFreed) {
  CapturingLog log;
  for (int type : {0, 1, 8, 17, 40, 42, 84, 255}) {
    EXPECT_FALSE(
        driver->handleDriverRxMsg(allocateMessage(static_cast<std::uint8_t>(type), 1, 4), 1));
    EXPECT_TRUE(log.contains(wxString::Format("ClientDriver no handler function for msg %d", type)))
        << type;
  }
  // 7 is freed without a word; 56 goes back to the platform driver.
  EXPECT_FALSE(driver->handleDriverRxMsg(allocateMessage(MSG_DRIVER_DISCARD, 1, 0), 2));
  EXPECT_FALSE(log.contains("msg 7"));
  EXPECT_FALSE(driver->handleDriverRxMsg(allocateMessage(MSG_PLATFORM_RETURN, 1, 0), 3));
  // Exactly one entry: the discarded message and the types without a handler must not come back
  // this way.
  ASSERT_EQ(driver->returned.size(), 1u);
  EXPECT_EQ(driver->returned[0].type, MSG_PLATFORM_RETURN);
  EXPECT_EQ(driver->returned[0].connectionId, 3);
  // Without a connection manager no request reaches a hub.
  EXPECT_FALSE(driver->handleDriverRxMsg(allocateMessage(MSG_CTRL_REQUEST, 1, 16), 1));
  EXPECT_TRUE(drain().empty());
}

TEST_F(DriverBase, TheDriverLoginAcknowledgementIsReadWithinItsLength) {
  CapturingLog log;
  EXPECT_EQ(driver->getDriverVersion(), -1);
  EXPECT_EQ(driver->getDriverFlags(), 0);

  // With the 33-byte header this message ends at index 33, one byte before the version at index
  // 34. The version therefore keeps its initial -1.
  MessageBuffer tooShort = allocateMessage(MSG_HUB_LOGIN_ACK, 0, 1);
  EXPECT_FALSE(driver->handleDriverRxMsg(std::move(tooShort), 1));
  EXPECT_EQ(driver->getDriverVersion(), -1);

  MessageBuffer versionOnly = allocateMessage(MSG_HUB_LOGIN_ACK, 0, 5);
  versionOnly[34] = 7;
  versionOnly[35] = 0x44;  // inside the length, but the flags need six bytes
  EXPECT_FALSE(driver->handleDriverRxMsg(std::move(versionOnly), 1));
  EXPECT_EQ(driver->getDriverVersion(), 7);
  EXPECT_EQ(driver->getDriverFlags(), 0);
  EXPECT_TRUE(log.contains("Connected to the Remoxa Manager Driver (Version 7) 00000000"));

  // Six payload bytes make 39 in all, so the flags at indexes 35 to 38 just fit. Version 200 shows
  // that the byte is read unsigned, and the flags have their top bit set, hence the cast before
  // comparing.
  MessageBuffer withFlags = allocateMessage(MSG_HUB_LOGIN_ACK, 0, 6);
  withFlags[34] = 200;
  le::put32(withFlags.get() + 35, 0x8000000A);
  EXPECT_FALSE(driver->handleDriverRxMsg(std::move(withFlags), 1));
  EXPECT_EQ(driver->getDriverVersion(), 200);
  EXPECT_EQ(static_cast<std::uint32_t>(driver->getDriverFlags()), 0x8000000Au);
  EXPECT_TRUE(log.contains("Connected to the Remoxa Manager Driver (Version 200) 8000000a"));
}

TEST_F(DriverBase, TraceLinesFollowTheTraceFlag) {
  CapturingLog log;
  driver->handleDriverRxMsg(allocateMessage(MSG_DRIVER_DISCARD, 5, 0), 1);
  driver->driverTxPut(allocateMessage(MSG_DEVICE_UNBIND_ACK, 12, 0), 1);
  drain();
  EXPECT_FALSE(log.contains("d->u:"));
  EXPECT_FALSE(log.contains("u->d:"));

  app.traceMessages = true;
  driver->handleDriverRxMsg(allocateMessage(MSG_DRIVER_DISCARD, 5, 0), 1);
  driver->driverTxPut(allocateMessage(MSG_DEVICE_UNBIND_ACK, 12, 0), 1);
  // With tracing on, a record without a message must pass too, although there is no type or
  // address to print.
  driver->driverTxPut(nullptr, 1);
  drain();
  EXPECT_TRUE(log.contains("d->u:07 05"));
  // Address 12 appears in decimal; in hex it would read 0c.
  EXPECT_TRUE(log.contains("u->d:08 12"));
}

TEST_F(DriverBase, TheLargestMessageIsKeptOnlyWhenVerbose) {
  CapturingLog log;
  {
    const Verbosity quiet(0);
    // Were 500 recorded at level 0, none of the smaller sizes below would be logged as a new
    // maximum.
    driver->handleDriverRxMsg(sized(MSG_DRIVER_DISCARD, 500), 1);
  }
  EXPECT_FALSE(log.contains("RX MAX"));
  {
    const Verbosity verbose(2);
    for (std::uint32_t total : {40, 133, 83})
      driver->handleDriverRxMsg(sized(MSG_DRIVER_DISCARD, total), 1);
    driver->handleDriverRxMsg(sized(0xFF, 150), 1);  // counted before its type is looked up
    // Destroyed inside the verbose scope, because the destructor logs the final maximum, the
    // second "RX MAX: 150". Before that, 40 and 133 each set a record, 83 does not, and 150 is
    // logged ahead of the complaint about its type.
    driver.reset();
  }
  EXPECT_EQ(log.texts(),
            (std::vector<wxString>{"RX MAX: 40", "RX MAX: 133", "RX MAX: 150",
                                   "ClientDriver no handler function for msg 255", "RX MAX: 150"}));
}

// At level 1 the new maxima are not logged as they arrive, only the final one on destruction, so
// the log must hold exactly one line. A lost update between threads would show as a smaller
// number.
TEST_F(DriverBase, ReceiveThreadsKeepOneLargestMessage) {
  CapturingLog log;
  const Verbosity verbose(1);
  std::vector<std::thread> receivers;
  for (std::uint32_t thread = 0; thread < 4; ++thread) {
    receivers.emplace_back([this, thread] {
      for (std::uint32_t i = 0; i < 200; ++i) {
        // The largest size falls in the middle of a run, not at its end: thread 2 at i = 139 gives
        // 973 + 26 = 999, plus 33 makes 1032. Later, smaller messages must not replace it.
        driver->handleDriverRxMsg(sized(MSG_DRIVER_DISCARD, 33 + (i * 7 + thread * 13) % 1000), 1);
      }
    });
  }
  // The threads use the driver, so all must have ended before it is reset.
  for (std::thread& receiver : receivers) receiver.join();
  std::uint32_t largest = 0;
  for (std::uint32_t thread = 0; thread < 4; ++thread) {
    for (std::uint32_t i = 0; i < 200; ++i)
      largest = std::max(largest, 33 + (i * 7 + thread * 13) % 1000);
  }
  driver.reset();
  EXPECT_EQ(log.texts(), (std::vector<wxString>{wxString::Format("RX MAX: %u", largest)}));
}

TEST_F(DriverBase, AClosedConnectionReleasesOnlyItsOwnDevices) {
  EventBindings earlier;
  std::vector<std::int32_t> passedOn;
  struct Watcher {
    std::vector<std::int32_t>* seen;
    void onState(wxThreadEvent& event) {
      if (auto state = takePayload<EVT_CONNECTION_STATE>(event)) seen->push_back(state->state);
    }
  } watcher{&passedOn};
  // Bound before the driver's handler would be: it runs after it, and only if it is passed on.
  driver.reset();
  earlier.bind(EVT_CONNECTION_STATE, &Watcher::onState, &watcher);
  driver = std::make_unique<RecordingDriver>(&app);

  // Five inserts make four devices, as 12 on connection 1 is given twice. The order 30, 12 is
  // deliberate: the acknowledgements below come out by ascending address, not by insertion.
  driver->insertBoundDevice(30, 1);
  driver->insertBoundDevice(12, 1);
  driver->insertBoundDevice(12, 1);
  driver->insertBoundDevice(7, 2);
  driver->insertBoundDevice(0xFFFFFFFF, 0);
  EXPECT_EQ(driver->getUsedDeviceCount(), 4);

  // None of these states, not even the failed one, may release a device; only the closed state
  // does.
  for (std::int32_t state : {CONN_STATE_ACTIVE, CONN_STATE_WAITING, CONN_STATE_CONNECTING,
                             CONN_STATE_AUTHENTICATING, CONN_STATE_FAILED}) {
    postEvent<EVT_CONNECTION_STATE>(snapshot(1, state));
  }
  deliverQueuedEvents();
  EXPECT_TRUE(drain().empty());
  EXPECT_EQ(driver->getUsedDeviceCount(), 4);

  postEvent<EVT_CONNECTION_STATE>(snapshot(1, CONN_STATE_CLOSED));
  deliverQueuedEvents();
  // The unbind acknowledgements come before the closed notice, which is the last word for its
  // connection. Device 12 is acknowledged once despite its double insert.
  EXPECT_EQ(drain(), (std::vector<Taken>{unbindAck(12, 1), unbindAck(30, 1), closedNotice(1)}));
  EXPECT_EQ(driver->getUsedDeviceCount(), 2);

  // Connection 3 has no devices and still gets its notice. Connection 0 with address 0xFFFFFFFF
  // covers the ends of both ranges, leaving only device 7 on connection 2.
  postEvent<EVT_CONNECTION_STATE>(snapshot(3, CONN_STATE_CLOSED));
  postEvent<EVT_CONNECTION_STATE>(snapshot(0, CONN_STATE_CLOSED));
  deliverQueuedEvents();
  EXPECT_EQ(drain(),
            (std::vector<Taken>{closedNotice(3), unbindAck(0xFFFFFFFF, 0), closedNotice(0)}));
  EXPECT_EQ(driver->getUsedDeviceCount(), 1);

  driver->removeBoundDevice(7, 2);
  EXPECT_EQ(driver->getUsedDeviceCount(), 0);
  // The five other states in the order posted, then 5 for each of the three closes: the driver's
  // handler passes on those it acts on as well.
  EXPECT_EQ(passedOn, (std::vector<std::int32_t>{1, 2, 3, 4, 6, 5, 5, 5}));
}

TEST_F(DriverBase, StopRunsBeforeTheConnectionsAreToldToStop) {
  EventBindings bindings;
  std::vector<int> stopsWhenConnectionsStopped;
  struct Watcher {
    RecordingDriver* driver;
    std::vector<int>* seen;
    // Records the stop count at the moment the event arrives. A 1 proves the driver had already
    // stopped; the other order would record 0.
    void onStopConnections(wxThreadEvent&) { seen->push_back(driver->stops); }
  } watcher{driver.get(), &stopsWhenConnectionsStopped};
  bindings.bind(EVT_STOP_CONNECTIONS, &Watcher::onStopConnections, &watcher);

  postEvent<EVT_STOP_DRIVER>();
  deliverQueuedEvents();
  EXPECT_EQ(driver->stops, 1);
  EXPECT_EQ(stopsWhenConnectionsStopped, (std::vector<int>{1}));

  // Its handlers are gone: a second stop and a close reach it no more.
  driver->insertBoundDevice(4, 1);
  postEvent<EVT_STOP_DRIVER>();
  postEvent<EVT_CONNECTION_STATE>(snapshot(1, CONN_STATE_CLOSED));
  deliverQueuedEvents();
  EXPECT_EQ(driver->stops, 1);
  EXPECT_EQ(stopsWhenConnectionsStopped, (std::vector<int>{1}));
  EXPECT_TRUE(drain().empty());

  // What still arrives after the stop is freed with the driver (the leak check sees to that).
  driver->driverTxPut(allocateMessage(MSG_ISO_ACK, 1, 12 * 8), 1);
  driver->driverTxPut(nullptr, 1);
  driver.reset();
}
