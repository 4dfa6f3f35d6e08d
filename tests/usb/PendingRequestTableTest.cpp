// The requests that wait for their hub's answer: each is handed out exactly once, whoever
// asks for it and from whichever thread, and a device whose stream ends leaves none behind.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "usb/DeviceSocket.h"
#include "usb/PendingRequestTable.h"

namespace {

std::shared_ptr<DeviceSocket> openSocket() {
  int ends[2] = {-1, -1};
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  ::close(ends[1]);
  return std::make_shared<DeviceSocket>(ends[0], false);
}

PendingRequest requestOn(const std::shared_ptr<DeviceSocket>& socket, std::uint32_t seqnum) {
  PendingRequest request;
  request.header.basic.seqnum = seqnum;
  request.socket = socket;
  return request;
}

}  // namespace

TEST(PendingRequestTable, EachRequestIsTakenOnceAndAnEndedStreamLeavesNone) {
  PendingRequestTable table;
  const auto first = openSocket();
  const auto second = openSocket();
  // Two devices with the same sequence numbers on two links, and numbers that fall into
  // every part of the table.
  for (std::uint32_t seqnum = 1; seqnum <= 100; ++seqnum) {
    table.insert({1, 5, seqnum}, requestOn(first, seqnum));
    table.insert({2, 5, seqnum}, requestOn(second, seqnum));
  }
  ASSERT_EQ(table.size(), 200u);

  // A sequence number used again replaces its request.
  table.insert({1, 5, 7}, requestOn(second, 1007));
  EXPECT_EQ(table.size(), 200u);
  const std::optional<PendingRequest> replaced = table.take({1, 5, 7});
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->header.basic.seqnum, 1007u);
  EXPECT_FALSE(table.take({1, 5, 7}));
  EXPECT_FALSE(table.take({1, 6, 8})) << "another device's number";

  table.dropSocket(*first);
  EXPECT_EQ(table.size(), 100u);
  for (std::uint32_t seqnum = 1; seqnum <= 100; ++seqnum) {
    EXPECT_FALSE(table.take({1, 5, seqnum})) << seqnum;
    const std::optional<PendingRequest> kept = table.take({2, 5, seqnum});
    ASSERT_TRUE(kept) << seqnum;
    EXPECT_EQ(kept->socket, second);
  }
  EXPECT_EQ(table.size(), 0u);
}

// A reader storing while a link takes (and an unlink competes for the same requests): every
// request is handed out once, never twice and never lost.
TEST(PendingRequestTable, StoringAndTakingFromSeveralThreadsHandsEachOutOnce) {
  PendingRequestTable table;
  const auto socket = openSocket();
  constexpr std::uint32_t kRequests = 20000;
  std::atomic<std::uint32_t> stored{0};
  std::atomic<std::uint32_t> taken{0};
  std::thread reader([&] {
    for (std::uint32_t seqnum = 1; seqnum <= kRequests; ++seqnum) {
      table.insert({1, 3, seqnum}, requestOn(socket, seqnum));
      stored = seqnum;
    }
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  const auto take = [&] {
    for (std::uint32_t seqnum = 1; seqnum <= kRequests; ++seqnum) {
      while (stored < seqnum && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
      if (table.take({1, 3, seqnum})) ++taken;
    }
  };
  std::thread link(take);
  std::thread unlink(take);
  reader.join();
  link.join();
  unlink.join();
  EXPECT_EQ(taken, kRequests);
  EXPECT_EQ(table.size(), 0u);
}
