#include "bench/BenchTable.h"

#include <cstdio>

namespace {

constexpr const char* kRowFormat = "%-2s %-46s %14s %14s %8s  %-30s %s\n";

}  // namespace

BenchTable::BenchTable(const std::string& machine, int repetitions) {
  char text[512];
  std::snprintf(text, sizeof text, "relay benchmark on %s; every figure the median of %d run%s\n",
                machine.c_str(), repetitions, repetitions == 1 ? "" : "s");
  heading = text;
  std::snprintf(text, sizeof text, kRowFormat, "#", "measure", "figure", "baseline", "ratio",
                "goal", "met");
  heading += text;
}

void BenchTable::add(const Row& row) {
  if (!headingPrinted) std::printf("%s", heading.c_str());
  headingPrinted = true;
  const char* verdict = !row.met ? "" : *row.met ? "yes" : "NO";
  std::printf(kRowFormat, row.line.c_str(), row.measure.c_str(), row.figure.c_str(),
              row.baseline.empty() ? "-" : row.baseline.c_str(),
              row.ratio.empty() ? "-" : row.ratio.c_str(), row.goal.c_str(), verdict);
  std::fflush(stdout);
  if (row.met && !*row.met) misses += "  line " + row.line + ": " + row.measure + "\n";
}

void BenchTable::printMisses() const {
  if (misses.empty()) {
    std::printf("every goal met\n");
  } else {
    std::printf("missed goals:\n%s", misses.c_str());
  }
}

std::string BenchTable::number(double value, int decimals, const std::string& unit) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return unit.empty() ? std::string(text) : std::string(text) + " " + unit;
}
