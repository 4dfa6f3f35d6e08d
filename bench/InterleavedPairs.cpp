/*
 * Takes measurements in alternation and reduces them to medians and extremes. The constructor does
 * all the running and keeps the figures of both sides at matching positions. ratio and difference
 * hand summarise a comparison, so they can be asked for any figure later without measuring again.
 */
#include "bench/InterleavedPairs.h"

#include <algorithm>

#include "bench/BenchStatistics.h"

namespace {

double divide(double relay, double baseline) { return baseline > 0 ? relay / baseline : 0; }

double subtract(double relay, double baseline) { return relay - baseline; }

}  // namespace

InterleavedPairs::InterleavedPairs(int pairs, const Run& relay, const Run& baseline) {
  for (int i = 0; i < pairs; ++i) {
    relayRuns.push_back(relay());
    baselineRuns.push_back(baseline());
  }
}

InterleavedPairs::Summary InterleavedPairs::ratio(std::size_t index) const {
  return summarise(index, divide);
}

InterleavedPairs::Summary InterleavedPairs::difference(std::size_t index) const {
  return summarise(index, subtract);
}

InterleavedPairs::Summary InterleavedPairs::summarise(std::size_t index,
                                                      double (*compare)(double relay,
                                                                        double baseline)) const {
  std::vector<double> relay;
  std::vector<double> baseline;
  std::vector<double> compared;
  for (std::size_t pair = 0; pair < relayRuns.size(); ++pair) {
    // at() throws std::out_of_range when a run gave no figure at this index.
    relay.push_back(relayRuns[pair].at(index));
    baseline.push_back(baselineRuns[pair].at(index));
    // Comparing before taking the median matters: runs 1, 4, 9 against 1, 1, 3 give ratios 1, 4, 3
    // and median 3, while the medians 4 and 1 would give 4.
    compared.push_back(compare(relay.back(), baseline.back()));
  }
  // With no pairs there is no lowest or highest element to dereference below, so the summary stays
  // all zeros.
  if (compared.empty()) return {};
  const auto [lowest, highest] = std::minmax_element(compared.begin(), compared.end());
  return {median(relay), median(baseline), median(compared), *lowest, *highest};
}
