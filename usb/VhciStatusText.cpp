/*
 * Turns the text of a status file into port lines in two stages. parseVhciStatus drops the header,
 * cuts the rest at newlines and has each line split into string fields in a fixed order; numbers
 * are parsed only when a caller asks a line for them. A malformed field therefore does not reject
 * its line, it just yields no number.
 */
#include "VhciStatusText.h"

#include <charconv>
#include <limits>

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The next field of the line, moving the view past it; empty when the line has no more.
std::string nextField(std::string_view& line) {
  std::size_t start = 0;
  while (start < line.size() && isBlank(line[start])) ++start;
  std::size_t end = start;
  while (end < line.size() && !isBlank(line[end])) ++end;
  std::string field(line.substr(start, end - start));
  line.remove_prefix(end);
  return field;
}

// The whole field must be one number: "12x" stops early and is refused, as are an empty field and
// a value too large for the type. In base 16 "00010002" gives 65538, while a "0x" prefix is
// refused.
template <typename Number>
std::optional<Number> parseWhole(const std::string& field, int base) {
  Number value{};
  const char* end = field.data() + field.size();
  const auto [stop, error] = std::from_chars(field.data(), end, value, base);
  if (field.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

VhciPortLine splitPortLine(std::string_view line, VhciStatusLayout layout) {
  VhciPortLine port;
  if (layout == VhciStatusLayout::WithHub) port.hub = nextField(line);
  port.port = nextField(line);
  port.status = nextField(line);
  port.speed = nextField(line);
  port.devid = nextField(line);
  port.socket = nextField(line);
  port.busId = nextField(line);
  return port;
}

bool onlyBlanks(std::string_view line) {
  for (char c : line) {
    if (!isBlank(c)) return false;
  }
  return true;
}

}  // namespace

std::optional<int> VhciPortLine::portNumber() const {
  const std::optional<unsigned> number = parseWhole<unsigned>(port, 10);
  if (!number || *number > static_cast<unsigned>(std::numeric_limits<int>::max()))
    return std::nullopt;
  return static_cast<int>(*number);
}

std::optional<std::uint32_t> VhciPortLine::deviceId() const {
  return parseWhole<std::uint32_t>(devid, 16);
}

// An unreadable status compares unequal to 4, so such a port does not count as free; "004" parses
// to 4 and does.
bool VhciPortLine::isFree() const { return parseWhole<long>(status, 10) == kVhciPortFree; }

std::vector<VhciPortLine> parseVhciStatus(std::string_view text, VhciStatusLayout layout) {
  const bool cut = text.size() >= kVhciStatusReadLimit;
  text = text.substr(0, kVhciStatusReadLimit);
  const std::size_t headerEnd = text.find('\n');
  if (headerEnd == std::string_view::npos) return {};
  text.remove_prefix(headerEnd + 1);

  std::vector<VhciPortLine> ports;
  while (!text.empty()) {
    const std::size_t lineEnd = text.find('\n');
    if (lineEnd == std::string_view::npos && cut) break;
    const std::string_view line = text.substr(0, lineEnd);
    if (!onlyBlanks(line)) ports.push_back(splitPortLine(line, layout));
    // Removes at least a newline or else all that is left, so the loop ends.
    text.remove_prefix(lineEnd == std::string_view::npos ? text.size() : lineEnd + 1);
  }
  return ports;
}
