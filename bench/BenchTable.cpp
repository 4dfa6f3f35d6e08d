/*
 * Prints benchmark rows in fixed columns and collects the text that goes below them. The
 * constructor only builds the heading, which the first add() prints. Each add() flushes its row at
 * once, while notes and misses grow as strings until printMisses() writes them, so that call
 * belongs after the last row.
 */
#include "bench/BenchTable.h"

#include <cstdio>
#include <string>

namespace {

// Shared by the heading and the rows, which keeps them aligned. The widths are minimums: a longer
// cell is not cut but pushes the rest of its line to the right.
constexpr const char* kRowFormat = "%-2s %-46s %10s %13s  %-34s  %-22s %s\n";

}  // namespace

BenchTable::BenchTable(const std::string& machine, int repetitions) {
  const std::string runs = std::to_string(repetitions) + (repetitions == 1 ? " run" : " runs");
  heading = "relay benchmark on " + machine + "; every figure the median of " + runs +
            "; a line with a baseline runs it in turn with the relay, and \"per pair\" is the "
            "median of the pairs' ratios or differences (lowest..highest)\n";
  char text[256];
  std::snprintf(text, sizeof text, kRowFormat, "#", "measure", "figure", "baseline", "per pair",
                "goal", "met");
  heading += text;
}

void BenchTable::add(const Row& row) {
  if (!headingPrinted) std::printf("%s", heading.c_str());
  headingPrinted = true;
  // A row with met unset shows an empty verdict and adds no miss.
  const char* verdict = !row.met ? "" : *row.met ? "yes" : "NO";
  std::printf(kRowFormat, row.line.c_str(), row.measure.c_str(), row.figure.c_str(),
              row.baseline.empty() ? "-" : row.baseline.c_str(),
              row.pairs.empty() ? "-" : row.pairs.c_str(), row.goal.c_str(), verdict);
  std::fflush(stdout);
  if (row.met && !*row.met) misses += "  line " + row.line + ": " + row.measure + "\n";
}

void BenchTable::note(const std::string& text) { notes += "note: " + text + "\n"; }

void BenchTable::printMisses() const {
  std::printf("%s", notes.c_str());
  if (misses.empty()) {
    std::printf("every goal met\n");
  } else {
    std::printf("missed goals:\n%s", misses.c_str());
  }
}

std::string BenchTable::number(double value, int decimals, const std::string& unit) {
  char text[64];
  // number(12.34, 1, "us") gives "12.3 us".
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return unit.empty() ? std::string(text) : std::string(text) + " " + unit;
}
