#pragma once
// The text written into the attach and detach files. A line is accepted only whole: exactly
// its numbers, blank separated, with an optional trailing newline.
#include <cstdint>
#include <optional>
#include <string>

struct VhciAttachLine {
  unsigned port = 0;
  int socket = 0;
  std::uint32_t devid = 0;
  unsigned speed = 0;
};

// "port socket devid speed" ("%u %d %u %u").
std::optional<VhciAttachLine> parseAttachLine(const std::string& text);
// "port" ("%d"); a negative port is no port.
std::optional<unsigned> parseDetachLine(const std::string& text);
