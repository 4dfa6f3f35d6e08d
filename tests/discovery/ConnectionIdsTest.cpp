// The 16-bit connection ids: in creation order, wrapping, never one a live connection holds,
// and a plain "none" when every id is live.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <stdexcept>

#include "discovery/ConnectionIds.h"

namespace {

constexpr int kIdCount = 65535;

// Says which ids are live and counts the questions; far more than one round of them means
// the search would never end.
struct LiveIds {
  std::set<int> live;
  bool all = false;
  int asked = 0;
  bool operator()(std::uint16_t id) {
    if (++asked > 2 * kIdCount) throw std::runtime_error("asked past a whole round of ids");
    return all || live.count(id) != 0;
  }
};

}  // namespace

TEST(ConnectionIds, RiseInOrderAndPassOverLiveOnes) {
  ConnectionIds ids;
  LiveIds none;
  EXPECT_EQ(ids.take(std::ref(none)), 1);
  EXPECT_EQ(ids.take(std::ref(none)), 2);
  LiveIds threeAndFour{{3, 4}};
  EXPECT_EQ(ids.take(std::ref(threeAndFour)), 5);
  EXPECT_EQ(ids.take(std::ref(none)), 6);
}

TEST(ConnectionIds, WrapAfterTheLastToTheFirstFreeOne) {
  ConnectionIds ids;
  LiveIds none;
  for (int id = 1; id < kIdCount; ++id) ids.take(std::ref(none));
  EXPECT_EQ(ids.take(std::ref(none)), kIdCount);
  LiveIds oneAndTwo{{1, 2}};
  EXPECT_EQ(ids.take(std::ref(oneAndTwo)), 3);
}

TEST(ConnectionIds, WithEveryIdLiveThereIsNoneAfterOneRound) {
  ConnectionIds ids;
  LiveIds every;
  every.all = true;
  EXPECT_EQ(ids.take(std::ref(every)), std::nullopt);
  EXPECT_EQ(every.asked, kIdCount);
  // Once one is free again, it is found, wherever the round stands.
  LiveIds allBut40000;
  for (int id = 1; id <= kIdCount; ++id) {
    if (id != 40000) allBut40000.live.insert(id);
  }
  EXPECT_EQ(ids.take(std::ref(allBut40000)), 40000);
}
