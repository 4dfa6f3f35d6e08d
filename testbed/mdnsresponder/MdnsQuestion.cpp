/*
 * Matches the name and class of a received question as DNS does, on the labels and bits as they
 * were sent.
 */
#include "testbed/mdnsresponder/MdnsQuestion.h"

#include <algorithm>

#include "testbed/mdnsresponder/MdnsConstants.h"

namespace {

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameLabel(const std::string& a, const std::string& b) {
  // With both ends given, std::equal also compares lengths, so "hub" does not match "hub1".
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

}  // namespace

std::string MdnsQuestion::name() const {
  std::string text;
  for (const auto& label : labels) {
    if (!text.empty()) text += '.';
    text += label;
  }
  return text;
}

bool MdnsQuestion::unicastResponse() const { return (questionClass & mdns::kClassTopBit) != 0; }

bool MdnsQuestion::internetClass() const {
  // The top bit is masked off first, since a question that asks for unicast would otherwise equal
  // neither class.
  const auto bare = static_cast<std::uint16_t>(questionClass & ~mdns::kClassTopBit);
  return bare == mdns::kClassIn || bare == mdns::kClassAny;
}

bool MdnsQuestion::names(const std::vector<std::string>& other) const {
  return std::equal(labels.begin(), labels.end(), other.begin(), other.end(), sameLabel);
}
