// How the engine's model follows the events 14, 15 and 105.
#include <gtest/gtest.h>

#include "core/ConnectionRecords.h"

namespace {

// The default serial "SN" is the text that addressAssignments() puts before the dot, as in
// "3=SN.11". Fields not set here keep the defaults of ConnectionEvent.
ConnectionEvent connection(std::uint16_t id, std::int32_t state, const char* serial = "SN") {
  ConnectionEvent snapshot;
  snapshot.connectionId = id;
  snapshot.state = state;
  snapshot.serverSerial = serial;
  return snapshot;
}

// A speed of -1 stands for a report without a speed, for which applyDevice() keeps the recorded
// one. The UUIDs and the virtual port stay at their defaults, so a test about them sets them
// itself.
DeviceEvent device(std::uint16_t connectionId, std::uint32_t address, std::uint8_t state,
                   std::int32_t speed = -1) {
  DeviceEvent snapshot;
  snapshot.connectionId = connectionId;
  snapshot.address = address;
  snapshot.state = state;
  snapshot.speed = speed;
  return snapshot;
}

GroupEvent group(std::uint16_t connectionId, std::uint8_t number, std::uint8_t state) {
  GroupEvent snapshot;
  snapshot.connectionId = connectionId;
  snapshot.group = number;
  snapshot.state = state;
  return snapshot;
}

std::size_t recordCount(const ConnectionRecords& records) {
  std::size_t count = 0;
  records.forEach([&](std::uint16_t, const ConnectionState&) { ++count; });
  return count;
}

// Gives a pointer to the stored state, not a copy, so a test that keeps it sees what later reports
// change. It is null when no record has the id, and it must not be used once the record is
// dropped.
const ConnectionState* record(const ConnectionRecords& records, std::uint16_t id) {
  const ConnectionState* found = nullptr;
  records.forEach([&](std::uint16_t key, const ConnectionState& state) {
    if (key == id) found = &state;
  });
  return found;
}

}  // namespace

TEST(ConnectionRecords, ConnectionStatesKeepOrDropTheRecord) {
  struct Case {
    std::int32_t state;
    bool kept;
  };
  // States 1, 3, 4 and 6 keep a record; 0, 2, 5 and 7 leave none.
  const Case cases[] = {{0, false}, {1, true},  {2, false}, {3, true},
                        {4, true},  {5, false}, {6, true},  {7, false}};
  for (const Case& c : cases) {
    // Fresh records for each case make every state the first report about connection 1, so no case
    // depends on what an earlier one left behind.
    ConnectionRecords records;
    EXPECT_EQ(records.applyConnection(connection(1, c.state)), c.kept) << c.state;
    EXPECT_EQ(recordCount(records), c.kept ? 1u : 0u) << c.state;
  }
}

TEST(ConnectionRecords, ClosingDropsDevicesAndGroupsAndLaterReportsFindNoRecord) {
  ConnectionRecords records;
  records.applyConnection(connection(1, CONN_STATE_CONNECTING));
  records.applyConnection(connection(1, CONN_STATE_ACTIVE));
  EXPECT_EQ(records.applyDevice(device(1, 11, 1)), ConnectionRecords::Change::Appended);
  EXPECT_EQ(records.applyGroup(group(1, 1, 1)), ConnectionRecords::Change::Appended);
  // The result tells whether a record remains, so a close gives false. The devices and groups go
  // with the record and need no removal reports of their own.
  EXPECT_FALSE(records.applyConnection(connection(1, CONN_STATE_CLOSED)));
  EXPECT_EQ(recordCount(records), 0u);
  // The same report was appended before the close. Now it changes nothing, because a device or
  // group report never brings a connection record into being.
  EXPECT_EQ(records.applyDevice(device(1, 11, 1)), ConnectionRecords::Change::None);
  EXPECT_EQ(records.applyGroup(group(1, 1, 1)), ConnectionRecords::Change::None);
  // A waiting connection creates no record.
  EXPECT_FALSE(records.applyConnection(connection(2, CONN_STATE_WAITING)));
  EXPECT_EQ(recordCount(records), 0u);
}

TEST(ConnectionRecords, DeviceReportsReplaceRemoveOrAppendInOrder) {
  ConnectionRecords records;
  records.applyConnection(connection(1, CONN_STATE_ACTIVE));
  records.applyConnection(connection(2, CONN_STATE_ACTIVE));
  // State 0 means the device is gone. Address 5 was never recorded, so there is nothing to take
  // out and the answer is None rather than Removed.
  EXPECT_EQ(records.applyDevice(device(1, 5, 0)), ConnectionRecords::Change::None);
  EXPECT_EQ(records.applyDevice(device(1, 11, 1, 2)), ConnectionRecords::Change::Appended);
  EXPECT_EQ(records.applyDevice(device(1, 12, 1, 3)), ConnectionRecords::Change::Appended);
  // Connection 1 already has an address 11. Appended, not Replaced, shows that addresses are
  // compared only within their own connection.
  EXPECT_EQ(records.applyDevice(device(2, 11, 1, 1)), ConnectionRecords::Change::Appended);
  // The known device is overwritten where it stands: it stays at index 0, its state goes from 1 to
  // 2, and the missing speed (-1) leaves the recorded 2 alone.
  EXPECT_EQ(records.applyDevice(device(1, 11, 2, -1)), ConnectionRecords::Change::Replaced);
  const ConnectionState* first = record(records, 1);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(first->devices.size(), 2u);
  EXPECT_EQ(first->devices[0].address, 11u);
  EXPECT_EQ(first->devices[0].state, 2);
  EXPECT_EQ(first->devices[0].speed, 2);  // kept: the new report had none
  EXPECT_EQ(first->devices[1].address, 12u);
  EXPECT_EQ(record(records, 2)->devices[0].speed, 1);  // same address, other connection
  // The pointer taken earlier is still good, since only the device list inside the record changes:
  // address 12 moves from index 1 to index 0.
  EXPECT_EQ(records.applyDevice(device(1, 11, 0)), ConnectionRecords::Change::Removed);
  ASSERT_EQ(first->devices.size(), 1u);
  EXPECT_EQ(first->devices[0].address, 12u);
}

// The model keeps the bound even when the hub link's own count of a hub's devices was misled
// (a removal it passed on was lost on the way): a new device past it is not recorded, known
// ones still change, and a removal frees a place.
TEST(ConnectionRecords, AConnectionHasNoMoreDevicesThanTheBound) {
  ConnectionRecords records;
  records.applyConnection(connection(1, CONN_STATE_ACTIVE));
  // The second connection is there to show that the bound counts per connection and not over the
  // whole model.
  records.applyConnection(connection(2, CONN_STATE_ACTIVE));
  for (std::uint32_t address = 1; address <= ConnectionState::kMaximumDevices; ++address) {
    // An assertion rather than an expectation: unless the list is filled exactly to the bound, the
    // checks below say nothing.
    ASSERT_EQ(records.applyDevice(device(1, address, 1)), ConnectionRecords::Change::Appended);
  }
  const std::uint32_t past = ConnectionState::kMaximumDevices + 1;
  EXPECT_EQ(records.applyDevice(device(1, past, 1)), ConnectionRecords::Change::None);
  // Address 7 is already in the full list, so its report needs no new place and is still taken.
  EXPECT_EQ(records.applyDevice(device(1, 7, 2)), ConnectionRecords::Change::Replaced);
  EXPECT_EQ(records.applyDevice(device(2, past, 1)), ConnectionRecords::Change::Appended);
  EXPECT_EQ(records.applyDevice(device(1, 7, 0)), ConnectionRecords::Change::Removed);
  EXPECT_EQ(records.applyDevice(device(1, past, 1)), ConnectionRecords::Change::Appended);
  // One device left and one came, so the list is exactly at the bound again.
  EXPECT_EQ(record(records, 1)->devices.size(), ConnectionState::kMaximumDevices);
}

TEST(ConnectionRecords, VirtualPortSurvivesOnlyForDevicesThisClientUses) {
  ConnectionRecords records;
  records.applyConnection(connection(1, CONN_STATE_ACTIVE));
  DeviceEvent mine = device(1, 11, 2, 2);
  // Equal ids on both sides mark the device as used by this client, so its port 3 is kept. The
  // next device is bound to a different id (8 against 7) and loses its port 4.
  mine.connectionUUID.fill(7);
  mine.boundConnectionUUID.fill(7);
  mine.virtualPort = 3;
  DeviceEvent theirs = device(1, 12, 2, 2);
  theirs.connectionUUID.fill(7);
  theirs.boundConnectionUUID.fill(8);
  theirs.virtualPort = 4;
  // This device is in state 1 and names no connection at all; its port 5 is dropped as well.
  DeviceEvent free = device(1, 13, 1, 2);
  free.virtualPort = 5;
  records.applyDevice(mine);
  records.applyDevice(theirs);
  records.applyDevice(free);
  const ConnectionState* state = record(records, 1);
  EXPECT_EQ(state->devices[0].virtualPort, 3);
  EXPECT_EQ(state->devices[1].virtualPort, 0);
  EXPECT_EQ(state->devices[2].virtualPort, 0);
  // The text is built from the recorded ports, not the reported ones, so the two dropped ports
  // appear as 0. The devices stand in the order in which they were appended.
  EXPECT_EQ(records.addressAssignments(), "3=SN.11,0=SN.12,0=SN.13");
}

TEST(ConnectionRecords, GroupReportsReplaceRemoveOrAppend) {
  ConnectionRecords records;
  records.applyConnection(connection(1, CONN_STATE_ACTIVE));
  EXPECT_EQ(records.applyGroup(group(1, 2, 0)), ConnectionRecords::Change::None);
  EXPECT_EQ(records.applyGroup(group(1, 2, 1)), ConnectionRecords::Change::Appended);
  EXPECT_EQ(records.applyGroup(group(1, 1, 1)), ConnectionRecords::Change::Appended);
  // Group 2 was appended before group 1, so it sits at index 0 and keeps that place when replaced.
  // Its removal below moves group 1 there.
  EXPECT_EQ(records.applyGroup(group(1, 2, 2)), ConnectionRecords::Change::Replaced);
  EXPECT_EQ(record(records, 1)->groups[0].state, 2);
  EXPECT_EQ(records.applyGroup(group(1, 2, 0)), ConnectionRecords::Change::Removed);
  ASSERT_EQ(record(records, 1)->groups.size(), 1u);
  EXPECT_EQ(record(records, 1)->groups[0].group, 1);
}

TEST(ConnectionRecords, AssignmentsJoinEveryDeviceOfEveryConnection) {
  ConnectionRecords records;
  EXPECT_EQ(records.addressAssignments(), "");
  records.applyConnection(connection(1, CONN_STATE_ACTIVE, "S"));
  records.applyConnection(connection(2, CONN_STATE_ACTIVE, "T"));
  records.applyDevice(device(1, 11, 1));
  records.applyDevice(device(1, 12, 1));
  // The largest 32-bit address must be printed as unsigned; through a signed type it would come
  // out as -1.
  records.applyDevice(device(2, 4294967295u, 1));
  EXPECT_EQ(records.addressAssignments(), "0=S.11,0=S.12,0=T.4294967295");
}

TEST(ConnectionRecords, CopiesAreIndependent) {
  DeviceEvent original = device(1, 11, 1);
  original.product = "Printer";
  DeviceEvent copy = original;
  copy.product = "Scanner";
  // If the copies shared the bytes of the id, this 9 would show up in the original, which must
  // still hold 0.
  copy.connectionUUID[0] = 9;
  EXPECT_EQ(original.product, "Printer");
  EXPECT_EQ(original.connectionUUID[0], 0);
}
