#pragma once
// A figure of the relay measured against its baseline as pairs of runs taken one right after
// the other (relay, baseline, relay, baseline, ...): the machine's drift over minutes then
// falls on both sides of a pair alike instead of into their comparison, which is reduced pair
// by pair and then to the median of the pairs, with the lowest and the highest pair beside it.
// Main thread.
#include <cstddef>
#include <functional>
#include <vector>

class InterleavedPairs {
 public:
  // What one run of a side measured; both sides give their figures in the same order.
  using Figures = std::vector<double>;
  using Run = std::function<Figures()>;
  struct Summary {
    double relay = 0;     // the median of the relay's runs
    double baseline = 0;  // the median of the baseline's runs
    double median = 0;    // of the pairs' ratios or differences
    double lowest = 0;
    double highest = 0;
  };

  // Runs `pairs` pairs, the relay first in each.
  InterleavedPairs(int pairs, const Run& relay, const Run& baseline);

  // relay / baseline of the figure at `index`, pair by pair; a pair whose baseline is not
  // above zero counts as 0.
  Summary ratio(std::size_t index) const;
  // relay - baseline of the figure at `index`, pair by pair.
  Summary difference(std::size_t index) const;

 private:
  Summary summarise(std::size_t index, double (*compare)(double relay, double baseline)) const;

  std::vector<Figures> relayRuns;
  std::vector<Figures> baselineRuns;
};
