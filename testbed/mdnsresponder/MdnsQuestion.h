#pragma once
// One question of a received query, with the name as its labels, since a label may hold a dot.
#include <cstdint>
#include <string>
#include <vector>

struct MdnsQuestion {
  std::vector<std::string> labels;
  std::uint16_t type = 0;
  std::uint16_t questionClass = 0;  // as sent, with the unicast-response bit

  // The labels joined by dots, without a trailing dot.
  std::string name() const;
  bool unicastResponse() const;
  // Class IN or ANY, whatever the unicast-response bit says.
  bool internetClass() const;
  // Whether the name is these labels, letters compared without regard to case as DNS does.
  bool names(const std::vector<std::string>& other) const;
};
