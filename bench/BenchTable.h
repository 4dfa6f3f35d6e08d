#pragma once
// The one table the relay benchmark prints: per row what was measured, its figure, the
// baseline where one exists with how the two compared over the pairs of runs, and the goal
// with whether it is met.
// Rows are printed as they come, so that a long run shows its progress; the heading waits for
// the first row, so that whatever the setting up printed stays above the table. Main thread.
#include <optional>
#include <string>

class BenchTable {
 public:
  struct Row {
    std::string line;  // the goal's number, "1" to "8"
    std::string measure;
    std::string figure;
    std::string baseline;  // empty: none
    std::string pairs;     // the pairs' ratio or difference, with their spread; empty: none
    std::string goal;
    std::optional<bool> met;  // unset: the goal does not apply to this row alone
  };

  BenchTable(const std::string& machine, int repetitions);
  void add(const Row& row);
  // Printed under the table, for what a row's few words cannot say.
  void note(const std::string& text);
  // The notes, then the lines that missed a goal, one a line; says so when none did.
  void printMisses() const;

  static std::string number(double value, int decimals, const std::string& unit = "");

 private:
  std::string heading;
  bool headingPrinted = false;
  std::string notes;
  std::string misses;
};
