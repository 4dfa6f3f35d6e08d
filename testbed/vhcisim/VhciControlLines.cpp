/*
 * Turns the text written to attach and detach into numbers. words splits the text and checks the
 * count, number converts one word within given limits, and the two parsers pass the limits of the
 * target types, so that their closing casts cannot change a value.
 */
#include "testbed/vhcisim/VhciControlLines.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <vector>

namespace {

std::optional<std::vector<std::string>> words(std::string text, std::size_t count) {
  // Just one newline is dropped: "3\n" passes, while "3\n\n" still holds one and is refused.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (text.find('\n') != std::string::npos) return std::nullopt;
  std::istringstream stream(text);
  std::vector<std::string> found;
  for (std::string word; stream >> word;) found.push_back(word);
  if (found.size() != count) return std::nullopt;
  return found;
}

std::optional<long long> number(const std::string& word, long long minimum, long long maximum) {
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(word.c_str(), &end, 10);
  // errno tells of a value beyond long long, an unmoved end of a word without digits, and a
  // leftover character of a word such as "12x". errno is cleared beforehand because strtoll does
  // not reset it on success.
  if (errno != 0 || end == word.c_str() || *end != '\0') return std::nullopt;
  if (value < minimum || value > maximum) return std::nullopt;
  return value;
}

}  // namespace

std::optional<VhciAttachLine> parseAttachLine(const std::string& text) {
  const auto found = words(text, 4);
  if (!found) return std::nullopt;
  constexpr long long kU32 = std::numeric_limits<std::uint32_t>::max();
  const auto port = number((*found)[0], 0, kU32);
  // Negative socket numbers parse too; whether the descriptor is usable is not decided here.
  const auto socket = number((*found)[1], std::numeric_limits<int>::min(),
                             std::numeric_limits<int>::max());
  const auto devid = number((*found)[2], 0, kU32);
  const auto speed = number((*found)[3], 0, kU32);
  if (!port || !socket || !devid || !speed) return std::nullopt;
  return VhciAttachLine{static_cast<unsigned>(*port), static_cast<int>(*socket),
                        static_cast<std::uint32_t>(*devid), static_cast<unsigned>(*speed)};
}

std::optional<unsigned> parseDetachLine(const std::string& text) {
  const auto found = words(text, 1);
  if (!found) return std::nullopt;
  const auto port = number((*found)[0], 0, std::numeric_limits<int>::max());
  if (!port) return std::nullopt;
  return static_cast<unsigned>(*port);
}
