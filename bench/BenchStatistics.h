#pragma once
// The figures every line of the relay benchmark reduces its samples to.
#include <algorithm>
#include <cstddef>
#include <vector>

struct Percentiles {
  double p50 = 0;
  double p99 = 0;
};

// Zero for no samples, so that a line whose runs all failed prints 0 instead of crashing.
inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

inline Percentiles percentiles(std::vector<double> samples) {
  if (samples.empty()) return {};
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

// The medians of p50 and p99 over repetitions.
inline Percentiles medianPercentiles(const std::vector<Percentiles>& runs) {
  std::vector<double> p50s;
  std::vector<double> p99s;
  for (const Percentiles& run : runs) {
    p50s.push_back(run.p50);
    p99s.push_back(run.p99);
  }
  return {median(p50s), median(p99s)};
}
