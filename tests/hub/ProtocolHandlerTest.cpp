// The protocol handler against a stand-in connection: every row of the dispatch table, what
// the hub's reports and answers become, and which connection acts on which request.
//
// A probe (a use-device request with an address no case uses) queued behind the messages
// under test marks the end of their handling: once its event arrives, every event the
// earlier messages posted has arrived too, so "nothing posted" needs no waiting.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "core/ConfigKey.h"
#include "core/ConnectionState.h"
#include "core/EventBindings.h"
#include "core/EventBus.h"
#include "hub/HubRequests.h"
#include "hub/ProtocolHandler.h"
#include "hub/ProtocolHandlerConnection.h"
#include "testbed/support/StandaloneApplication.h"
#include "testbed/support/TempDir.h"
#include "tests/hub/CapturingLog.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FakeClientDriver.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kConnectionId = 7;
constexpr std::uint16_t kOtherConnectionId = 8;
constexpr std::uint32_t kProbeAddress = 0xFEEDBEEF;

// The size comes from the message's own header, so the copy is right for whatever length was
// built, and it stays valid after the message is moved into a queue.
Bytes bytesOf(const std::uint8_t* message) {
  return Bytes(message, message + messageTotalSize(message));
}

Bytes ascii(const char* text) { return Bytes(text, text + std::strlen(text)); }

// Writes no terminating zero: the text ends where the zeroed payload goes on, or at the end of the
// field. The caller must have allocated enough room, as nothing is checked here.
void putText(std::uint8_t* field, const char* text) { std::memcpy(field, text, std::strlen(text)); }

// The values a connection holds once its hub has logged in. The tests change them only
// while the handler waits for its next message.
class FakeConnection : public ProtocolHandlerConnection {
 public:
  FakeConnection(EngineServices* engine, std::uint16_t id) : application(engine), ownId(id) {}

  std::uint16_t connectionId() const override { return ownId; }
  std::uint32_t maxMessageSize() const override { return maximum; }
  wxString getServerSerial() const override {
    // A test may hold the dispatch thread here, in the middle of a device's record.
    atGate = true;
    // Waits for as long as a test owns the gate. atGate is set first, so a test that sees it knows
    // the thread has taken its message out of the queue and is about to stop here.
    std::lock_guard<std::mutex> pass(gate);
    return serial;
  }
  wxString getServerName() const override { return "Lab hub"; }
  wxString getInterfaceName() const override { return "eth0"; }
  std::array<std::uint8_t, 16> getHubIdentifier() const override { return uuid; }
  HubVersion getHubVersion() const override { return version; }
  wxString getHost() const override { return "hub.example"; }
  std::int32_t getPort() const override { return 18574; }
  EngineServices* getApplication() const override { return application; }
  void queueTxMessage(MessageBuffer message) override { sent.push_back(bytesOf(message.get())); }

  EngineServices* application;
  std::uint16_t ownId;
  std::uint32_t maximum = 0x900000;
  wxString serial = "HUB-SER";
  std::array<std::uint8_t, 16> uuid{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  HubVersion version{2, 4, 3};
  std::vector<Bytes> sent;
  mutable std::mutex gate;
  mutable std::atomic<bool> atGate{false};
};

// The fixture records just these events, so a kind missing here would slip past the checks that
// nothing was posted. EVT_USE_DEVICE has to stay, since the probes are counted through it.
constexpr int kPostedIds[] = {EVT_DEVICE_INFO,
                              EVT_GROUP_INFO,
                              EVT_DEVICE_BIND_ACK,
                              EVT_DEVICE_BIND_DEFERRED,
                              EVT_GROUP_BIND_ACK,
                              EVT_GROUP_BIND_DEFERRED,
                              EVT_DEVICE_UNBIND_ACK,
                              EVT_GROUP_UNBIND_ACK,
                              EVT_SERVER_CONFIG_CHANGED,
                              EVT_DISPLAY_SINGLE_MESSAGE_BOX,
                              EVT_DISPLAY_COALESCABLE_MESSAGE_BOX,
                              EVT_USE_DEVICE};

// Requests travel the other way, from the application to the hub. The fixture listens for them
// behind the handler, so an id in passedOn means the handler let that event go on.
constexpr int kRequestIds[] = {EVT_BIND_DEVICE,     EVT_UNBIND_DEVICE,      EVT_BIND_GROUP,
                               EVT_UNBIND_GROUP,    EVT_PORT_POWER_CONTROL, EVT_IGNORE_DEVICE,
                               EVT_DEVICE_PASSWORD, EVT_TOGGLE_WAYSPOT};

// Runs a real handler between a fake connection and a fake driver. Messages go in through queueMsg
// and are awaited with settle; requests go in through postEvent and are handled while
// deliverQueuedEvents runs, so they need no probe. gtest builds a new fixture for each test, but
// the rows within one test share it and call forget between them.
class ProtocolHandlerTest : public testing::Test {
 protected:
  ProtocolHandlerTest() {
    deliverQueuedEvents();  // nothing from an earlier test may count here
    for (const int id : kPostedIds) bindings.bind(id, &ProtocolHandlerTest::onPosted, this);
    // Bound before the handler, so these see only what the handler passes on.
    for (const int id : kRequestIds) bindings.bind(id, &ProtocolHandlerTest::onPassedOn, this);
    // Created last, because the latest binding is offered an event first and decides whether the
    // earlier ones get it at all.
    handler = std::make_unique<ProtocolHandler>(connection, driverSlot);
  }
  ~ProtocolHandlerTest() override {
    // Unbinding comes first so that no further request enters the handler; then the null stop mark
    // is queued and stop waits for the thread to work through what lies before it. The last
    // delivery empties the bus while the fixture's members still exist. A test may already have
    // stopped the handler, so queueMsg and stop have to bear being repeated.
    handler->unbindEvents();
    handler->queueMsg(nullptr);
    handler->stop();
    deliverQueuedEvents();
  }

  // A probe is counted and left out of posted, so it never shows in a test's expectations. A
  // use-device event with another address is kept like the rest.
  void onPosted(wxThreadEvent& event) {
    if (event.GetId() == EVT_USE_DEVICE) {
      const auto use = takePayload<EVT_USE_DEVICE>(event);
      if (use && use->address == kProbeAddress) {
        ++probesSeen;
        return;
      }
    }
    posted.emplace_back(static_cast<wxThreadEvent*>(event.Clone()));
  }
  void onPassedOn(wxThreadEvent& event) { passedOn.push_back(event.GetId()); }

  // Everything queued before has been handled and its events delivered.
  bool settle() {
    // Compares running totals instead of a flag, so each call waits for its own probe: the third
    // call needs probesSeen to be 3. That is why forget leaves both counters alone. The result is
    // false when the probe does not arrive, which callers turn into a failed ASSERT.
    const int expected = ++probesSent;
    handler->queueMsg(allocateMessage(MSG_USE_DEVICE_REQUEST, kProbeAddress, 0));
    return deliverEventsUntil([&] { return probesSeen == expected; });
  }

  std::vector<int> postedIds() const {
    std::vector<int> ids;
    for (const auto& event : posted) ids.push_back(event->GetId());
    return ids;
  }
  // Selects the events of one id and unpacks them in the order they came. An event with the right
  // id but another payload type is left out, so tests check the size before they index.
  template <int Id>
  std::vector<CarriedBy<Id>> postedOf() {
    std::vector<CarriedBy<Id>> found;
    for (const auto& event : posted) {
      if (event->GetId() != Id) continue;
      if (const auto payload = takePayload<Id>(*event)) found.push_back(*payload);
    }
    return found;
  }
  // Takes the driver's lock because the dispatch thread fills the queue, and empties it, so each
  // call returns just what came since the last. Each message must also carry this connection's id.
  std::vector<Bytes> takeDriverMessages() {
    std::lock_guard<std::mutex> lock(driver.mutex);
    std::vector<Bytes> taken;
    for (const auto& queued : driver.queued) {
      EXPECT_EQ(queued.connectionId, kConnectionId);
      taken.push_back(bytesOf(queued.message.get()));
    }
    driver.queued.clear();
    return taken;
  }
  // Clears what one table row left behind, so the next starts from nothing. The driver's
  // unbindNotices and the application's passwordsSent are not touched; two tests compare their
  // totals over all rows at the end.
  void forget() {
    posted.clear();
    passedOn.clear();
    connection.sent.clear();
    takeDriverMessages();
  }

  // Members are destroyed from the last to the first: the handler goes before the connection and
  // the driver slot it was given, and the application before the directory it works in.
  TempDir dir;
  StandaloneApplication app{dir.path()};
  FakeConnection connection{&app, kConnectionId};
  FakeClientDriver driver;
  ClientDriverSlot driverSlot{&driver};
  EventBindings bindings;
  std::vector<std::unique_ptr<wxThreadEvent>> posted;
  std::vector<int> passedOn;
  int probesSent = 0;
  int probesSeen = 0;
  std::unique_ptr<ProtocolHandler> handler;
};

// What one message type must do at its shortest accepted length and at one byte below it. A row
// with minimumLength 0 has no shorter form, so the second half does not apply.
struct DispatchRow {
  std::uint8_t type;
  std::uint32_t minimumLength;  // of an all-zero payload; 0 when none is required
  int postedId;                 // 0 when the message posts nothing
  bool toDriver;
  const char* shortText;  // logged for one byte less; nullptr when dropped without a log
};

// The payloads are all zero, which decides some rows: a device bind ack then holds hub result 0,
// which is no success, so an event is expected but no driver message. An unbind ack with result 0
// is a success and goes to both.
const DispatchRow kDispatchRows[] = {
    {MSG_DEVICE_UNBIND_ACK, 4, EVT_DEVICE_UNBIND_ACK, true, "Device unbind ack bad length"},
    {MSG_CTRL_ACK, 0, 0, true, nullptr},
    {MSG_BULK_INT_ACK, 0, 0, true, nullptr},
    {MSG_CLEAR_HALT_ACK, 0, 0, true, nullptr},
    {MSG_ISO_ACK, 0, 0, true, nullptr},
    {24, 0, 0, true, nullptr},
    {26, 0, 0, true, nullptr},
    {32, 0, 0, true, nullptr},
    {34, 0, 0, true, nullptr},
    {35, 0, 0, true, nullptr},
    {37, 0, 0, true, nullptr},
    {62, 0, 0, true, nullptr},
    {73, 0, 0, true, nullptr},
    {75, 0, 0, true, nullptr},
    {MSG_DEVICE_INFO, 227, EVT_DEVICE_INFO, false, "Device info bad length"},
    {MSG_SERVER_MESSAGE, 1, EVT_DISPLAY_COALESCABLE_MESSAGE_BOX, false, nullptr},
    {MSG_DEVICE_BIND_ACK, 65878, EVT_DEVICE_BIND_ACK, false, "Device bind ack bad length"},
    {MSG_SERVER_CONFIG_CHANGE, 169, EVT_SERVER_CONFIG_CHANGED, false, "Server config bad length"},
    {MSG_SERVER_TEXT, 33, EVT_DISPLAY_SINGLE_MESSAGE_BOX, false, nullptr},
    {MSG_POWER_PORT_ACK, 4, 0, false, "Power port ack bad length"},
    {MSG_USE_DEVICE_REQUEST, 0, EVT_USE_DEVICE, false, nullptr},
    {MSG_GROUP_INFO, 221, EVT_GROUP_INFO, false, "Group info bad length"},
    {MSG_GROUP_BIND_ACK, 7, EVT_GROUP_BIND_ACK, false, "Group bind ack bad length"},
    {MSG_GROUP_UNBIND_ACK, 5, EVT_GROUP_UNBIND_ACK, false, "Group unbind ack bad length"},
    {MSG_ISO_ACK_V2, 12, 0, true, "ISO ack V2 bad layout"},
};

}  // namespace

TEST_F(ProtocolHandlerTest, EveryTableRowHandlesItsShortestMessageAndRefusesOneByteLess) {
  for (const DispatchRow& row : kDispatchRows) {
    SCOPED_TRACE(static_cast<int>(row.type));
    {
      CapturingLog log;
      handler->queueMsg(allocateMessage(row.type, 0, row.minimumLength));
      ASSERT_TRUE(settle());
      EXPECT_EQ(postedIds(), row.postedId ? std::vector<int>{row.postedId} : std::vector<int>{});
      EXPECT_EQ(takeDriverMessages().size(), row.toDriver ? 1u : 0u);
      // Looks only for the word in the length and layout complaints, since an accepted device
      // unbind ack writes a line of its own.
      EXPECT_FALSE(log.contains(" bad "));
    }
    forget();
    // Besides having nothing to test, 0 - 1 would wrap to the largest unsigned length.
    if (row.minimumLength == 0) continue;
    CapturingLog log;
    handler->queueMsg(allocateMessage(row.type, 0, row.minimumLength - 1));
    ASSERT_TRUE(settle());
    EXPECT_TRUE(posted.empty());
    EXPECT_TRUE(takeDriverMessages().empty());
    EXPECT_EQ(log.texts(),
              row.shortText ? std::vector<wxString>{row.shortText} : std::vector<wxString>{});
    forget();
  }
}

TEST_F(ProtocolHandlerTest, TypesWithoutEntryAreLoggedAndFreedAndDispatchGoesOn) {
  CapturingLog log;
  std::vector<wxString> expected;
  // The counter is an int, as an eight-bit one would wrap from 255 to 0 and never end the loop.
  for (int type = 0; type < 256; ++type) {
    const bool inTable = std::any_of(std::begin(kDispatchRows), std::end(kDispatchRows),
                                     [&](const DispatchRow& row) { return row.type == type; });
    if (inTable) continue;
    handler->queueMsg(allocateMessage(static_cast<std::uint8_t>(type), 0, 4));
    expected.push_back(wxString::Format("(QProtocolHandler) no handler function for msg %d", type));
  }
  ASSERT_TRUE(settle());
  EXPECT_EQ(log.texts(), expected);
  EXPECT_TRUE(posted.empty());
  EXPECT_TRUE(takeDriverMessages().empty());
}

// A hub that sends faster than the dispatch thread hands on is held up in its own stream; when
// the dispatch thread takes nothing for the whole wait, what the link brought is dropped and
// counted, and the link thread goes on.
TEST_F(ProtocolHandlerTest, AFullQueueCostsTheLinkWhatItBroughtOnlyAfterTheWait) {
  // Replaces the fixture's handler by one that waits 200 milliseconds for room. The old one is
  // unbound and stopped first, because the assignment destroys it only after the new one has been
  // built.
  handler->unbindEvents();
  handler->queueMsg(nullptr);
  handler->stop();
  handler = std::make_unique<ProtocolHandler>(connection, driverSlot, std::chrono::milliseconds(200));
  CapturingLog log;
  // Owned before the first message is queued, so the dispatch thread is sure to stop in
  // getServerSerial. If an ASSERT leaves the test early, the lock is released before the fixture's
  // destructor waits for that thread.
  std::unique_lock<std::mutex> closed(connection.gate);
  handler->queueMsg(allocateMessage(MSG_DEVICE_INFO, 1, 227));
  // Until the thread has taken the device record out, the record would fill one place of the queue
  // and the count below would be off by one.
  ASSERT_TRUE(deliverEventsUntil([&] { return connection.atGate.load(); }));
  // A power answer that reports success posts and logs nothing.
  for (std::size_t i = 0; i < ProtocolHandler::kMaximumQueuedMessages; ++i) {
    handler->queueMsg(allocateMessage(MSG_POWER_PORT_ACK, 1, 4));
  }
  // One more than the queue holds: this call waits out the 200 milliseconds, finds no room and
  // drops the message.
  handler->queueMsg(allocateMessage(MSG_USE_DEVICE_REQUEST, 2, 0));
  closed.unlock();
  // The thread now works through the full queue. The probe may itself have to wait for a place,
  // but gets one as soon as a message is taken out.
  ASSERT_TRUE(settle());
  ASSERT_TRUE(deliverEventsUntil([&] { return log.contains("faster than they could be handled"); }));
  EXPECT_EQ(postedIds(), std::vector<int>{EVT_DEVICE_INFO});
  EXPECT_TRUE(log.contains("Hub 'Lab hub' at hub.example:18574 sent messages faster than they "
                           "could be handled: 1 dropped"));
}

TEST_F(ProtocolHandlerTest, QueuedMessagesAreHandledInOrderBeforeTheStopMark) {
  for (std::uint32_t address = 1; address <= 3; ++address) {
    handler->queueMsg(allocateMessage(MSG_USE_DEVICE_REQUEST, address, 0));
  }
  // settle cannot be used here, since a probe behind the stop mark would not be handled. The three
  // events are already posted when stop returns, so delivering them once is enough.
  handler->queueMsg(nullptr);
  handler->stop();
  deliverQueuedEvents();
  const auto uses = postedOf<EVT_USE_DEVICE>();
  ASSERT_EQ(uses.size(), 3u);
  for (std::uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(uses[i].address, i + 1);
    EXPECT_EQ(uses[i].connectionId, kConnectionId);
  }
}

TEST_F(ProtocolHandlerTest, DeviceInfoCarriesTheConnectionAndTheLocalNameUnderAnEscapedKey) {
  struct Row {
    const char* serial;
    std::uint16_t idVendor, idProduct;
    std::uint32_t address;
    const char* key;  // nullptr: no local name stored
    std::uint8_t portOnHub;
  };
  // An empty serial is replaced by the address, giving 1921.21889.305. In ../x the first dot and
  // the slash are escaped, so the serial stays one component of the key. The percent sign is
  // escaped as well, or a plain and an escaped serial could give the same key.
  const Row rows[] = {
      {"", 1921, 21889, 305, "/Device/1921.21889.305", 5},
      {"../x", 1, 2, 123456, "/Device/1.2.%2E.%2Fx", 34},
      {"A%B\\C", 3, 4, 7, "/Device/3.4.A%25B%5CC", 7},
      {"SN-1", 5, 6, 8, nullptr, 8},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.serial);
    const wxString name = wxString("Name of ") + row.serial;
    if (row.key) {
      const wxString serialOrAddress =
          *row.serial ? wxString(row.serial) : wxString::Format("%u", row.address);
      // The literal key is checked against the escaping function first, then the name is stored
      // under it, so the handler finds the name only by building the very same key.
      EXPECT_EQ(wxString(row.key), wxString::Format("/Device/%d.%d.", row.idVendor, row.idProduct) +
                                       escapeKeyComponent(serialOrAddress));
      ASSERT_TRUE(app.configWriteString(row.key, name));
    }
    // 33 header bytes and 501 of payload make byte 533 the last one. The serial at 340 already
    // lies past the shortest accepted record, whose last byte is 259.
    MessageBuffer message = allocateMessage(MSG_DEVICE_INFO, 0, 501);
    le::put16(message.get() + 33, row.idVendor);
    le::put16(message.get() + 35, row.idProduct);
    putText(message.get() + 37, "Vendor");
    le::put32(message.get() + 165, row.address);
    message[170] = 3;
    putText(message.get() + 340, row.serial);
    message[533] = 2;
    handler->queueMsg(std::move(message));
    ASSERT_TRUE(settle());

    const auto devices = postedOf<EVT_DEVICE_INFO>();
    ASSERT_EQ(devices.size(), 1u);
    const DeviceEvent& device = devices[0];
    EXPECT_EQ(device.localName, row.key ? name : wxString());
    EXPECT_EQ(device.deviceSerial, row.serial);
    EXPECT_EQ(device.vendor, "Vendor");
    EXPECT_EQ(device.address, row.address);
    EXPECT_EQ(device.portOnHub, row.portOnHub);
    EXPECT_EQ(device.state, 2);
    EXPECT_EQ(device.speed, 2);
    EXPECT_EQ(device.connectionId, kConnectionId);
    EXPECT_EQ(device.serverSerial, "HUB-SER");
    EXPECT_EQ(device.serverName, "Lab hub");
    EXPECT_EQ(device.serverInterfaceName, "eth0");
    EXPECT_EQ(device.connectionUUID, connection.uuid);
    EXPECT_EQ(device.virtualPort, 0);
    EXPECT_TRUE(device.usbPath.empty());
    forget();
  }
}

// A hub that reports ever new devices: past the bound the record of a new device is dropped
// and counted in records that name the hub; known devices still change, and a device the hub
// removes frees its place.
TEST_F(ProtocolHandlerTest, RecordsOfNewDevicesPastTheHubsBoundAreDroppedAndLogged) {
  CapturingLog log;
  const auto report = [&](std::uint32_t address, std::uint8_t flags, const char* nickname) {
    // The shortest accepted length is enough, as address, flags and nickname all lie before byte
    // 260; such a record has no serial.
    MessageBuffer message = allocateMessage(MSG_DEVICE_INFO, 0, 227);
    le::put32(message.get() + 165, address);
    message[170] = flags;  // 1 free, 0 gone
    putText(message.get() + 191, nickname);
    handler->queueMsg(std::move(message));
  };
  const std::uint32_t bound = ConnectionState::kMaximumDevices;
  // In steps the main thread keeps up with, so that every record reaches it.
  for (std::uint32_t address = 1; address <= bound; ++address) {
    report(address, 1, "First");
    // Waits after addresses 500, 1000 and so on up to 4000; the settle after the loop covers the
    // last 96.
    if (address % 500 == 0) {
      ASSERT_TRUE(settle());
    }
  }
  ASSERT_TRUE(settle());
  EXPECT_EQ(postedOf<EVT_DEVICE_INFO>().size(), bound);
  forget();

  // With 4096 devices known, 4097 and 4098 are refused. 7 is known and may change, 8 leaves and
  // frees its place, 4099 takes that place, and 4100 and 4101 are refused again.
  report(bound + 1, 1, "Past");
  report(bound + 2, 1, "Past");
  report(7, 1, "Changed");
  report(8, 0, "Removed");
  report(bound + 3, 1, "In the freed place");
  report(bound + 4, 1, "Past");
  report(bound + 5, 1, "Past");
  ASSERT_TRUE(settle());
  std::vector<std::pair<std::uint32_t, wxString>> shown;
  for (const DeviceEvent& device : postedOf<EVT_DEVICE_INFO>()) {
    shown.emplace_back(device.address, device.nickname);
  }
  const std::vector<std::pair<std::uint32_t, wxString>> expected = {
      {7, "Changed"}, {8, "Removed"}, {bound + 3, "In the freed place"}};
  EXPECT_EQ(shown, expected);
  // Four refusals: a record for the first and for each doubling of their count.
  const wxString hub = "Hub 'Lab hub' at hub.example:18574 reported more than 4096 devices: ";
  const std::vector<wxString> logged = {hub + "1 records of new devices dropped",
                                        hub + "2 records of new devices dropped",
                                        hub + "4 records of new devices dropped"};
  EXPECT_EQ(log.texts(), logged);
}

TEST_F(ProtocolHandlerTest, GroupInfoCarriesTheConnectionAndTheLocalNameUnderAnEscapedKey) {
  struct Row {
    const char* hubSerial;
    const char* key;
  };
  // The key is made of the hub's serial and the group number, here 3. The hub's serial is escaped
  // just as a device's is, so ../hub becomes %2E.%2Fhub.
  const Row rows[] = {{"S", "/Group/S.3"}, {"../hub", "/Group/%2E.%2Fhub.3"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.hubSerial);
    EXPECT_EQ(wxString(row.key), "/Group/" + escapeKeyComponent(row.hubSerial) + ".3");
    ASSERT_TRUE(app.configWriteString(row.key, wxString("Bench of ") + row.hubSerial));
    // Allowed here because the previous row was settled, so the dispatch thread is idle and not
    // reading the serial.
    connection.serial = row.hubSerial;
    MessageBuffer message = allocateMessage(MSG_GROUP_INFO, 0, 222);
    message[33] = 3;
    le::put32(message.get() + 249, 0x0F);
    // Offset 254 is 33 + 221, the first byte past the shortest accepted record, which is why 222
    // bytes are allocated. The value 5 is 1 + 4 and comes out as state 1 and extFlags 1.
    message[254] = 5;  // free, extended
    handler->queueMsg(std::move(message));
    ASSERT_TRUE(settle());

    const auto groups = postedOf<EVT_GROUP_INFO>();
    ASSERT_EQ(groups.size(), 1u);
    const GroupEvent& group = groups[0];
    EXPECT_EQ(group.localName, wxString("Bench of ") + row.hubSerial);
    EXPECT_EQ(group.group, 3);
    EXPECT_EQ(group.portmask, 0x0Fu);
    EXPECT_EQ(group.state, 1);
    EXPECT_EQ(group.extFlags, 1u);
    EXPECT_EQ(group.connectionId, kConnectionId);
    EXPECT_EQ(group.serverSerial, row.hubSerial);
    EXPECT_EQ(group.serverName, "Lab hub");
    EXPECT_EQ(group.serverInterfaceName, "eth0");
    EXPECT_EQ(group.connectionUUID, connection.uuid);
    forget();
  }
}

TEST_F(ProtocolHandlerTest, BindAcksMapTheHubResultAndDeferTheWaitingOnes) {
  struct Row {
    std::int32_t hubResult;
    std::int32_t deviceResult;  // -1: deferred
    std::int32_t groupResult;   // -1: deferred
  };
  // Only 1 means success; 0 counts as a failure like -100, and both give 4. Device and group share
  // these results except for -8, which is 7 for a device but 4 for a group. -6 is no final answer
  // and posts the deferred events instead.
  const Row rows[] = {{1, 0, 0},  {-1, 1, 1},   {-7, 6, 6}, {-8, 7, 4},
                      {-9, 8, 8}, {-100, 4, 4}, {0, 4, 4},  {-6, -1, -1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.hubResult);
    MessageBuffer deviceAck = allocateMessage(MSG_DEVICE_BIND_ACK, 4711, 65878);
    le::put32(deviceAck.get() + 33, static_cast<std::uint32_t>(row.hubResult));
    deviceAck[37] = 2;
    // Copied before the move below, after which the message is no longer ours to read.
    const Bytes deviceAckBytes = bytesOf(deviceAck.get());
    MessageBuffer groupAck = allocateMessage(MSG_GROUP_BIND_ACK, 0, 7);
    le::put32(groupAck.get() + 33, static_cast<std::uint32_t>(row.hubResult));
    groupAck[39] = 9;
    handler->queueMsg(std::move(deviceAck));
    handler->queueMsg(std::move(groupAck));
    ASSERT_TRUE(settle());

    if (row.deviceResult < 0) {
      EXPECT_EQ(postedIds(), (std::vector<int>{EVT_DEVICE_BIND_DEFERRED, EVT_GROUP_BIND_DEFERRED}));
      const auto device = postedOf<EVT_DEVICE_BIND_DEFERRED>();
      const auto group = postedOf<EVT_GROUP_BIND_DEFERRED>();
      ASSERT_EQ(device.size(), 1u);
      ASSERT_EQ(group.size(), 1u);
      EXPECT_EQ(device[0].address, 4711u);
      EXPECT_EQ(device[0].connectionId, kConnectionId);
      EXPECT_EQ(group[0].group, 9u);
      EXPECT_EQ(group[0].connectionId, kConnectionId);
    } else {
      EXPECT_EQ(postedIds(), (std::vector<int>{EVT_DEVICE_BIND_ACK, EVT_GROUP_BIND_ACK}));
      const auto device = postedOf<EVT_DEVICE_BIND_ACK>();
      const auto group = postedOf<EVT_GROUP_BIND_ACK>();
      ASSERT_EQ(device.size(), 1u);
      ASSERT_EQ(group.size(), 1u);
      EXPECT_EQ(device[0].address, 4711u);
      EXPECT_EQ(device[0].connectionId, kConnectionId);
      EXPECT_EQ(device[0].result, row.deviceResult);
      EXPECT_EQ(device[0].speed, 2);
      EXPECT_EQ(group[0].group, 9u);
      EXPECT_EQ(group[0].connectionId, kConnectionId);
      EXPECT_EQ(group[0].status, row.groupResult);
    }
    // Only a device the hub gave goes to the driver, which attaches it from the message.
    EXPECT_EQ(takeDriverMessages(),
              row.hubResult == 1 ? std::vector<Bytes>{deviceAckBytes} : std::vector<Bytes>{});
    forget();
  }
}

TEST_F(ProtocolHandlerTest, UnbindAcksReleaseOrReportTheFailure) {
  struct Row {
    std::int32_t result;
    const char* logText;
  };
  // The sign decides: below 0 is an error, 0 and above a success. The value itself is passed on as
  // status, so 2 arrives as 2.
  const Row rows[] = {{-5, "Device 9 UNBOUND from connection 7 (error -5)"},
                      {0, "Device 9 UNBOUND from connection 7 (success 0)"},
                      {2, "Device 9 UNBOUND from connection 7 (success 2)"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.result);
    CapturingLog log;
    MessageBuffer deviceAck = allocateMessage(MSG_DEVICE_UNBIND_ACK, 9, 4);
    le::put32(deviceAck.get() + 33, static_cast<std::uint32_t>(row.result));
    const Bytes deviceAckBytes = bytesOf(deviceAck.get());
    MessageBuffer groupAck = allocateMessage(MSG_GROUP_UNBIND_ACK, 0, 5);
    le::put32(groupAck.get() + 33, static_cast<std::uint32_t>(row.result));
    groupAck[37] = 5;
    handler->queueMsg(std::move(deviceAck));
    handler->queueMsg(std::move(groupAck));
    ASSERT_TRUE(settle());

    EXPECT_EQ(log.texts(), std::vector<wxString>{row.logText});
    if (row.result < 0) {
      const auto boxes = postedOf<EVT_DISPLAY_COALESCABLE_MESSAGE_BOX>();
      ASSERT_EQ(boxes.size(), 2u);
      EXPECT_EQ(boxes[0].message, "There was an error unsharing this device");
      EXPECT_EQ(boxes[1].message, "There was an error unsharing this group");
      EXPECT_EQ(boxes[0].style, 516);
      EXPECT_EQ(boxes[1].style, 516);
      EXPECT_EQ(postedIds().size(), 2u);
      // After a failed unbind the driver hears nothing and no unbind ack event is posted, so
      // nothing reports the device as released.
      EXPECT_TRUE(takeDriverMessages().empty());
    } else {
      EXPECT_EQ(postedIds(), (std::vector<int>{EVT_DEVICE_UNBIND_ACK, EVT_GROUP_UNBIND_ACK}));
      const auto device = postedOf<EVT_DEVICE_UNBIND_ACK>();
      const auto group = postedOf<EVT_GROUP_UNBIND_ACK>();
      ASSERT_EQ(device.size(), 1u);
      ASSERT_EQ(group.size(), 1u);
      EXPECT_EQ(device[0].address, 9u);
      EXPECT_EQ(device[0].connectionId, kConnectionId);
      EXPECT_EQ(device[0].status, row.result);
      EXPECT_EQ(group[0].group, 5u);
      EXPECT_EQ(group[0].connectionId, kConnectionId);
      EXPECT_EQ(group[0].status, row.result);
      EXPECT_EQ(takeDriverMessages(), std::vector<Bytes>{deviceAckBytes});
    }
    forget();
  }
}

TEST_F(ProtocolHandlerTest, WithoutDriverTheDriverMessagesAreFreedAndTheEventsStillPosted) {
  CapturingLog log;
  driverSlot.store(nullptr);
  MessageBuffer bindAck = allocateMessage(MSG_DEVICE_BIND_ACK, 4, 65878);
  // Hub result 1 would normally send this message to the driver as well; without one the event
  // must still come, with result 0.
  le::put32(bindAck.get() + 33, 1);
  handler->queueMsg(std::move(bindAck));
  handler->queueMsg(allocateMessage(MSG_DEVICE_UNBIND_ACK, 4, 4));
  handler->queueMsg(allocateMessage(MSG_CTRL_ACK, 0, 16));
  handler->queueMsg(allocateMessage(MSG_ISO_ACK_V2, 0, 12));
  ASSERT_TRUE(settle());
  EXPECT_EQ(postedIds(), (std::vector<int>{EVT_DEVICE_BIND_ACK, EVT_DEVICE_UNBIND_ACK}));
  const auto bound = postedOf<EVT_DEVICE_BIND_ACK>();
  ASSERT_EQ(bound.size(), 1u);
  EXPECT_EQ(bound[0].result, 0);
  EXPECT_TRUE(takeDriverMessages().empty());
  EXPECT_EQ(log.texts(), std::vector<wxString>{"Device 4 UNBOUND from connection 7 (success 0)"});
}

TEST_F(ProtocolHandlerTest, IsoAckV2IsRepackedWithinTheConnectionsSizeLimit) {
  struct Row {
    std::uint32_t maximum;
    bool passedOn;
  };
  // Repacked, each packet gets its full 8 bytes: 33 of header, 36 of layout and 2 * 8 of data make
  // 85. The arriving message is smaller, 33 + 44 = 77 bytes, so the limit has to be applied to the
  // result.
  const Row rows[] = {{85, true}, {84, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.maximum);
    connection.maximum = row.maximum;
    CapturingLog log;
    // Two packets of 8 bytes with 3 and 5 bytes transferred, packed back to back.
    MessageBuffer message = allocateMessage(MSG_ISO_ACK_V2, 12, 44);
    le::put32(message.get() + hubheader::kRequestTag, 0x1234);
    le::put32(message.get() + 33, 8);
    le::put32(message.get() + 45, 8);
    le::put32(message.get() + 49, 3);
    le::put32(message.get() + 57, 8);
    le::put32(message.get() + 61, 5);
    // The data starts at 69: abc belongs to the first packet and vwxyz to the second, with no gap
    // between them.
    putText(message.get() + 69, "abcvwxyz");
    const Bytes original = bytesOf(message.get());
    handler->queueMsg(std::move(message));
    ASSERT_TRUE(settle());

    const std::vector<Bytes> toDriver = takeDriverMessages();
    if (!row.passedOn) {
      EXPECT_TRUE(toDriver.empty());
      EXPECT_EQ(log.texts(), std::vector<wxString>{"ISO ack V2 bad layout"});
      continue;
    }
    ASSERT_EQ(toDriver.size(), 1u);
    const Bytes& repacked = toDriver[0];
    ASSERT_EQ(repacked.size(), 85u);
    EXPECT_EQ(repacked[0], MSG_ISO_ACK);
    EXPECT_EQ(le::get32(&repacked[hubheader::kLength]), 52u);
    EXPECT_EQ(Bytes(repacked.begin() + 1, repacked.begin() + 29),
              Bytes(original.begin() + 1, original.begin() + 29));
    // Bytes 33 to 71 are the layout and abc, which stay where they were.
    EXPECT_EQ(Bytes(repacked.begin() + 33, repacked.begin() + 72),
              Bytes(original.begin() + 33, original.begin() + 72));
    // The second packet now starts 8 bytes after the first, at 69 + 8 = 77, instead of directly
    // behind abc at 72.
    EXPECT_EQ(Bytes(repacked.begin() + 77, repacked.begin() + 82), ascii("vwxyz"));
    EXPECT_TRUE(log.texts().empty());
  }
}

TEST_F(ProtocolHandlerTest, HubTextsAndReportsBecomeEvents) {
  CapturingLog log;
  // The payload runs from 33 to 70 and the text starts at 65, so its six characters fill it to the
  // end.
  MessageBuffer text = allocateMessage(MSG_SERVER_TEXT, 0, 38);
  putText(text.get() + 65, "Hello!");  // the "!" is the last payload byte, which ends the text
  MessageBuffer notice = allocateMessage(MSG_SERVER_MESSAGE, 0, 10);
  putText(notice.get() + 33, "Rebooting");
  MessageBuffer change = allocateMessage(MSG_SERVER_CONFIG_CHANGE, 0, 187);
  putText(change.get() + 33, "New name");
  putText(change.get() + 161, "HUB-SER");
  // Offset 202 is 33 + 169, just past the shortest accepted payload, so the shortest message has
  // no such byte. The value 1 gives available without enabled.
  change[202] = 1;
  MessageBuffer power = allocateMessage(MSG_POWER_PORT_ACK, 11, 4);
  // A power answer of 0 is silent and 3 is logged, but neither posts an event, which is why four
  // messages leave three events in posted.
  le::put32(power.get() + 33, 3);
  handler->queueMsg(std::move(text));
  handler->queueMsg(std::move(notice));
  handler->queueMsg(std::move(change));
  handler->queueMsg(std::move(power));
  ASSERT_TRUE(settle());

  const auto single = postedOf<EVT_DISPLAY_SINGLE_MESSAGE_BOX>();
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0].message, "Hello");
  EXPECT_EQ(single[0].style, 2052);
  const auto merged = postedOf<EVT_DISPLAY_COALESCABLE_MESSAGE_BOX>();
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].message, "Rebooting (hub.example:18574)");
  EXPECT_EQ(merged[0].style, 2052);
  const auto changes = postedOf<EVT_SERVER_CONFIG_CHANGED>();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].connectionId, kConnectionId);
  EXPECT_EQ(changes[0].serverName, "New name");
  EXPECT_EQ(changes[0].serverSerial, "HUB-SER");
  EXPECT_TRUE(changes[0].wayspotAvailable);
  EXPECT_FALSE(changes[0].wayspotEnabled);
  EXPECT_EQ(posted.size(), 3u);
  EXPECT_EQ(log.texts(), std::vector<wxString>{"Power control failed, error 3"});
}

namespace {

QualifiedAddressPayload deviceOf(std::uint32_t address, std::uint16_t connectionId) {
  QualifiedAddressPayload payload;
  payload.address = address;
  payload.connectionId = connectionId;
  return payload;
}

QualifiedGroupPayload groupOf(std::uint32_t group, std::uint16_t connectionId) {
  QualifiedGroupPayload payload;
  payload.group = group;
  payload.connectionId = connectionId;
  return payload;
}

PortPowerControlPayload powerOf(std::int32_t on, std::uint16_t connectionId) {
  PortPowerControlPayload payload;
  payload.address = 11;
  payload.connectionId = connectionId;
  payload.on = on;
  payload.value = 5;
  return payload;
}

IgnoreDevicePayload ignoreOf(std::uint16_t connectionId) {
  IgnoreDevicePayload payload;
  payload.idVendor = 0x1234;
  payload.idProduct = 0x5678;
  payload.connectionId = connectionId;
  return payload;
}

AddressConnIdStringPayload passwordOf(std::uint16_t connectionId) {
  AddressConnIdStringPayload payload;
  payload.address = 9;
  payload.connectionId = connectionId;
  payload.string = "secret";
  return payload;
}

// Spells out the expected message from a literal digest, so the test does not repeat the handler's
// hashing. The 32 payload bytes are the digest's 32 hexadecimal characters, with no room for a
// terminating zero.
Bytes passwordBytes() {
  Bytes bytes = bytesOf(allocateMessage(MSG_DEVICE_PASSWORD, 9, 32).get());
  const Bytes digest = ascii("5eb65d433a752f20d1da4eb86c784c8a");  // MD5 of "secret"
  std::copy(digest.begin(), digest.end(), bytes.begin() + 33);
  return bytes;
}

// Names the hub by its serial and not by a connection id, unlike the other requests.
ToggleWayspotPayload wayspotOf(const wxString& serial, bool on) {
  ToggleWayspotPayload payload;
  payload.serverSerial = serial;
  payload.on = on;
  return payload;
}

}  // namespace

TEST_F(ProtocolHandlerTest, RequestsActOnlyForTheirConnectionAndArePassedOn) {
  struct Row {
    int eventId;
    std::function<void(std::uint16_t)> post;
    Bytes sent;
    bool passesOn;
    const char* logText;  // nullptr: nothing logged
  };
  // Each row is posted twice, for this connection and for another. Group 0x1FF leaves as 0xFF, as
  // just the low byte is sent. Power control logs for 0, but not for 1 or -1. The password alone
  // is not passed on by the connection it is meant for.
  const Row rows[] = {
      {EVT_BIND_DEVICE, [](std::uint16_t id) { postEvent<EVT_BIND_DEVICE>(deviceOf(4711, id)); },
       bytesOf(buildDeviceBind(4711).get()), true, nullptr},
      {EVT_UNBIND_DEVICE,
       [](std::uint16_t id) { postEvent<EVT_UNBIND_DEVICE>(deviceOf(4711, id)); },
       bytesOf(buildDeviceUnbind(4711).get()), true, nullptr},
      {EVT_BIND_GROUP, [](std::uint16_t id) { postEvent<EVT_BIND_GROUP>(groupOf(0x1FF, id)); },
       bytesOf(buildGroupBind(0xFF).get()), true, nullptr},
      {EVT_UNBIND_GROUP, [](std::uint16_t id) { postEvent<EVT_UNBIND_GROUP>(groupOf(3, id)); },
       bytesOf(buildGroupUnbind(3).get()), true, nullptr},
      {EVT_PORT_POWER_CONTROL,
       [](std::uint16_t id) { postEvent<EVT_PORT_POWER_CONTROL>(powerOf(1, id)); },
       bytesOf(buildPortPowerControl(11, 1, 5).get()), true, nullptr},
      {EVT_PORT_POWER_CONTROL,
       [](std::uint16_t id) { postEvent<EVT_PORT_POWER_CONTROL>(powerOf(0, id)); },
       bytesOf(buildPortPowerControl(11, 0, 5).get()), true, "Power cycle device 11"},
      {EVT_PORT_POWER_CONTROL,
       [](std::uint16_t id) { postEvent<EVT_PORT_POWER_CONTROL>(powerOf(-1, id)); },
       bytesOf(buildPortPowerControl(11, -1, 5).get()), true, nullptr},
      {EVT_IGNORE_DEVICE, [](std::uint16_t id) { postEvent<EVT_IGNORE_DEVICE>(ignoreOf(id)); },
       bytesOf(buildIgnoreDevice(0x1234, 0x5678).get()), true, nullptr},
      {EVT_DEVICE_PASSWORD,
       [](std::uint16_t id) { postEvent<EVT_DEVICE_PASSWORD>(passwordOf(id)); }, passwordBytes(),
       false, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.eventId);
    CapturingLog log;
    row.post(kConnectionId);
    deliverQueuedEvents();
    EXPECT_EQ(connection.sent, std::vector<Bytes>{row.sent});
    EXPECT_EQ(passedOn, row.passesOn ? std::vector<int>{row.eventId} : std::vector<int>{});
    EXPECT_EQ(log.texts(),
              row.logText ? std::vector<wxString>{row.logText} : std::vector<wxString>{});
    forget();

    row.post(kOtherConnectionId);
    deliverQueuedEvents();
    EXPECT_TRUE(connection.sent.empty());
    // Here the password is passed on too, so that the handler of another connection can take it.
    EXPECT_EQ(passedOn, std::vector<int>{row.eventId});
    // The same log covers both posts, so a count that stays at 1 shows that the foreign request
    // added nothing.
    EXPECT_EQ(log.texts().size(), row.logText ? 1u : 0u);
    forget();
  }
  // The driver hears of the release just once, for this connection's request.
  const std::vector<std::pair<std::uint32_t, std::uint16_t>> notices{{4711, kConnectionId}};
  EXPECT_EQ(driver.unbindNotices, notices);
  EXPECT_TRUE(posted.empty());
}

TEST_F(ProtocolHandlerTest, IgnoreDeviceExplainsWhenTheHubIsTooOld) {
  struct Row {
    ProtocolHandlerConnection::HubVersion version;
    const char* refusal;  // nullptr: the request is sent
  };
  // Major, minor and patch count in that order: 1.9.9 is refused in spite of its larger minor and
  // patch, while 2.5.0 and 3.0.0 pass with a patch below 3.
  const Row rows[] = {
      {{2, 4, 2},
       "Only supported with server version 2.4.3 or later.\n\nThis server is version 2.4.2"},
      {{1, 9, 9},
       "Only supported with server version 2.4.3 or later.\n\nThis server is version 1.9.9"},
      {{2, 4, 3}, nullptr},
      {{2, 5, 0}, nullptr},
      {{3, 0, 0}, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.refusal ? row.refusal : "sent");
    connection.version = row.version;
    postEvent<EVT_IGNORE_DEVICE>(ignoreOf(kConnectionId));
    deliverQueuedEvents();
    // The refusal is posted while the request is being delivered, so deliverQueuedEvents has to go
    // on until that event is delivered as well.
    const auto boxes = postedOf<EVT_DISPLAY_COALESCABLE_MESSAGE_BOX>();
    if (row.refusal) {
      EXPECT_TRUE(connection.sent.empty());
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].message, row.refusal);
      EXPECT_EQ(boxes[0].style, 516);
    } else {
      EXPECT_EQ(connection.sent,
                std::vector<Bytes>{bytesOf(buildIgnoreDevice(0x1234, 0x5678).get())});
      EXPECT_TRUE(boxes.empty());
    }
    EXPECT_EQ(passedOn, std::vector<int>{EVT_IGNORE_DEVICE});
    forget();
  }
}

TEST_F(ProtocolHandlerTest, AcrossConnectionsThePasswordStopsAtItsOwnAndWayspotGoesBySerial) {
  FakeConnection other(&app, kOtherConnectionId);
  other.serial = "HUB-TWO";
  // Bound later, so it is offered every request before the fixture's handler.
  ProtocolHandler second(other, driverSlot);

  struct Row {
    std::function<void()> post;
    std::size_t sentHere;
    std::size_t sentThere;
    std::vector<int> passedOn;
  };
  // A password stops at the connection it names; for connection 5 nobody takes it, and it arrives
  // at the fixture's listener. A wayspot request goes to the hub with exactly that serial, so
  // hub-ser in small letters matches none, and it is passed on even when it was acted on.
  const Row rows[] = {
      {[] { postEvent<EVT_DEVICE_PASSWORD>(passwordOf(kOtherConnectionId)); }, 0, 1, {}},
      {[] { postEvent<EVT_DEVICE_PASSWORD>(passwordOf(kConnectionId)); }, 1, 0, {}},
      {[] { postEvent<EVT_DEVICE_PASSWORD>(passwordOf(5)); }, 0, 0, {EVT_DEVICE_PASSWORD}},
      {[] { postEvent<EVT_TOGGLE_WAYSPOT>(wayspotOf("HUB-SER", true)); },
       1,
       0,
       {EVT_TOGGLE_WAYSPOT}},
      {[] { postEvent<EVT_TOGGLE_WAYSPOT>(wayspotOf("HUB-TWO", false)); },
       0,
       1,
       {EVT_TOGGLE_WAYSPOT}},
      {[] { postEvent<EVT_TOGGLE_WAYSPOT>(wayspotOf("hub-ser", true)); },
       0,
       0,
       {EVT_TOGGLE_WAYSPOT}},
      {[] { postEvent<EVT_BIND_DEVICE>(deviceOf(4, kConnectionId)); }, 1, 0, {EVT_BIND_DEVICE}},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    rows[i].post();
    deliverQueuedEvents();
    EXPECT_EQ(connection.sent.size(), rows[i].sentHere);
    EXPECT_EQ(other.sent.size(), rows[i].sentThere);
    EXPECT_EQ(passedOn, rows[i].passedOn);
    forget();
    other.sent.clear();
  }
  postEvent<EVT_TOGGLE_WAYSPOT>(wayspotOf("HUB-SER", false));
  postEvent<EVT_DEVICE_PASSWORD>(passwordOf(kOtherConnectionId));
  deliverQueuedEvents();
  EXPECT_EQ(connection.sent, std::vector<Bytes>{bytesOf(buildToggleWayspot(false).get())});
  EXPECT_EQ(other.sent, std::vector<Bytes>{passwordBytes()});
  // The engine hears of each password that went to a hub, and of no other.
  const std::vector<std::pair<std::uint32_t, std::uint16_t>> reported{
      {9, kOtherConnectionId}, {9, kConnectionId}, {9, kOtherConnectionId}};
  // The first two entries come from the first two rows and the third from the post above; the
  // password for connection 5 was sent nowhere and is absent.
  EXPECT_EQ(app.passwordsSent, reported);

  // Does for the second handler what the fixture's destructor does for its own. The checks above
  // are EXPECTs, so a failed one does not end the test before it gets here.
  second.unbindEvents();
  second.queueMsg(nullptr);
  second.stop();
}

TEST_F(ProtocolHandlerTest, ARequestWithAForeignPayloadIsIgnoredAndPassedOn) {
  // Even the password event is passed on here, although its own connection would otherwise stop
  // it: without a payload of the right type the handler cannot tell whose it is.
  for (const int id : kRequestIds) {
    SCOPED_TRACE(id);
    CapturingLog log;
    StringPayload foreign;
    foreign.string = "not a request";
    postEventWithId(id, foreign);
    deliverQueuedEvents();
    EXPECT_TRUE(connection.sent.empty());
    EXPECT_EQ(passedOn, std::vector<int>{id});
    EXPECT_TRUE(log.contains(wxString::Format("Event %d ignored", id)));
    forget();
  }
}
