#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bench/InterleavedPairs.h"

namespace {

using Figures = InterleavedPairs::Figures;

// Sides that hand out the given figures one run after the other and log the order of runs.
struct Sides {
  std::vector<Figures> relay;
  std::vector<Figures> baseline;
  std::string order;

  InterleavedPairs run() {
    std::size_t relayRun = 0;
    std::size_t baselineRun = 0;
    return InterleavedPairs(
        static_cast<int>(relay.size()),
        [&] {
          order += "r";
          return relay.at(relayRun++);
        },
        [&] {
          order += "b";
          return baseline.at(baselineRun++);
        });
  }
};

TEST(InterleavedPairs, RunsTheSidesInTurnTheRelayFirst) {
  Sides sides{{{1}, {1}, {1}}, {{1}, {1}, {1}}, ""};
  sides.run();
  EXPECT_EQ(sides.order, "rbrbrb");
}

struct Case {
  const char* what;
  std::vector<Figures> relay;
  std::vector<Figures> baseline;
  bool ratio;  // or the difference
  std::size_t index;
  InterleavedPairs::Summary expected;
};

TEST(InterleavedPairs, ComparesPairByPair) {
  const Case cases[] = {
      // The machine slows down from run to run, as it does when other work starts: four pairs
      // of five show the relay at 0.8 of its baseline, while the sides' own medians would
      // give 600 / 500 = 1.2.
      {"drift",
       {{1000}, {800}, {600}, {400}, {240}},
       {{1250}, {1000}, {500}, {500}, {300}},
       true,
       0,
       {600, 500, 0.8, 0.8, 1.2}},
      {"each figure of a run on its own: the first",
       {{10, 3}, {20, 9}, {30, 1}},
       {{5, 4}, {40, 4}, {10, 4}},
       true,
       0,
       {20, 10, 2, 0.5, 3}},
      {"each figure of a run on its own: the second",
       {{10, 3}, {20, 9}, {30, 1}},
       {{5, 4}, {40, 4}, {10, 4}},
       false,
       1,
       {3, 4, -1, -3, 5}},
      // Pairs whose baseline was the slower one subtract to below zero, and the median says so
      // instead of hiding it.
      {"a slower baseline",
       {{100}, {90}, {120}},
       {{110}, {95}, {100}},
       false,
       0,
       {100, 100, -5, -10, 20}},
      {"a baseline of zero", {{50}}, {{0}}, true, 0, {50, 0, 0, 0, 0}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    Sides sides{test.relay, test.baseline, ""};
    const InterleavedPairs pairs = sides.run();
    const InterleavedPairs::Summary got =
        test.ratio ? pairs.ratio(test.index) : pairs.difference(test.index);
    const std::vector<double> expected{test.expected.relay, test.expected.baseline,
                                       test.expected.median, test.expected.lowest,
                                       test.expected.highest};
    EXPECT_EQ((std::vector<double>{got.relay, got.baseline, got.median, got.lowest, got.highest}),
              expected);
  }
}

}  // namespace
