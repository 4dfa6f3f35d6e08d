#pragma once
// Reads the header and the questions of a received datagram. Compressed names are followed,
// and names from the network are bounded: at most 16 pointers per name, labels of at most 63
// bytes, names of at most 255, every byte inside the datagram.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "testbed/mdnsresponder/MdnsReceivedQuery.h"

class MdnsQueryReader {
 public:
  // Nothing when the datagram is no query: shorter than the header, or a response. Only the
  // fields that come from the bytes are filled.
  static std::optional<MdnsReceivedQuery> read(const std::vector<std::uint8_t>& datagram);

 private:
  // Moves offset past the name only when the whole name could be read.
  static bool readName(const std::vector<std::uint8_t>& message, std::size_t& offset,
                       std::vector<std::string>& labels);
};
