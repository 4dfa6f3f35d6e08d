// The kernel's one-byte device ids: the lowest free slot for each new pair, the same slot
// for a pair seen before, slots freed only by their connection's close.
#include <gtest/gtest.h>

#include "tests/hub/CapturingLog.h"
#include "usb/CompressedAddressTable.h"

TEST(CompressedAddresses, NewPairsTakeTheLowestFreeSlotAndKeepIt) {
  CompressedAddressTable table;
  EXPECT_EQ(table.compress(30, 1), 4);
  EXPECT_EQ(table.compress(12, 2), 5);
  EXPECT_EQ(table.compress(31, 1), 6);
  EXPECT_EQ(table.compress(12, 2), 5);
  EXPECT_EQ(table.compress(7, 1), 7);

  // Connection 2 closes: slot 5 goes while 4, 6 and 7 stay, and the next new pair takes 5.
  table.releaseConnection(2);
  EXPECT_EQ(table.compress(30, 1), 4);
  EXPECT_EQ(table.compress(7, 1), 7);
  EXPECT_EQ(table.compress(12, 3), 5);
  EXPECT_EQ(table.compress(13, 3), 8);
}

TEST(CompressedAddresses, LookupsOutsideTheTableOrOfFreeSlotsAreEmpty) {
  CompressedAddressTable table;
  ASSERT_EQ(table.compress(0x12345678, 9), 4);
  const CompressedAddressSlot taken = table.lookup(4);
  EXPECT_EQ(taken.address, 0x12345678u);
  EXPECT_EQ(taken.connectionId, 9);
  for (std::uint32_t outside : {0u, 3u, 5u, 255u, 0x104u}) {
    const CompressedAddressSlot slot = table.lookup(outside);
    EXPECT_EQ(slot.address, 0u) << outside;
    EXPECT_EQ(slot.connectionId, 0) << outside;
  }
  table.releaseConnection(9);
  EXPECT_EQ(table.lookup(4).address, 0u);
  EXPECT_EQ(table.lookup(4).connectionId, 0);
}

TEST(CompressedAddresses, AFullTableRefusesOnlyNewPairs) {
  CapturingLog log;
  CompressedAddressTable table;
  for (std::uint32_t address = 1; address <= 251; ++address) {
    ASSERT_EQ(table.compress(address, 1), address + 3);
  }
  EXPECT_FALSE(log.contains("Internal error, out of addresses!"));
  EXPECT_EQ(table.compress(252, 1), 0);
  EXPECT_TRUE(log.contains("Internal error, out of addresses!"));
  EXPECT_EQ(table.compress(251, 1), 254);
  EXPECT_EQ(table.compress(1, 1), 4);
}
