/*
 * Parses a raw datagram into a query, checking lengths before each read because the bytes come
 * from the network. The header is judged first, then the questions are read in turn, with one
 * offset carried from each name to its type and class and on to the next question.
 */
#include "testbed/mdnsresponder/MdnsQueryReader.h"

#include "testbed/mdnsresponder/MdnsConstants.h"

namespace {

constexpr int kMaxPointersPerName = 16;

// The caller must have checked that offset + 1 lies inside the bytes.
std::uint16_t bigEndian16(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] << 8 | bytes[offset + 1]);
}

}  // namespace

std::optional<MdnsReceivedQuery> MdnsQueryReader::read(const std::vector<std::uint8_t>& datagram) {
  if (datagram.size() < mdns::kHeaderSize) return std::nullopt;
  MdnsReceivedQuery query;
  query.flags = bigEndian16(datagram, 2);
  if ((query.flags & mdns::kResponseFlag) != 0) return std::nullopt;
  query.id = bigEndian16(datagram, 0);
  query.bytes = datagram;
  const std::uint16_t count = bigEndian16(datagram, 4);
  std::size_t offset = mdns::kHeaderSize;
  for (std::uint16_t i = 0; i < count; ++i) {
    MdnsQuestion question;
    // A successful readName leaves offset at most at the datagram's size, so the subtraction
    // cannot wrap. On failure the questions read so far are kept and the query is only marked
    // malformed.
    if (!readName(datagram, offset, question.labels) || datagram.size() - offset < 4) {
      query.malformed = true;
      break;
    }
    question.type = bigEndian16(datagram, offset);
    question.questionClass = bigEndian16(datagram, offset + 2);
    offset += 4;
    query.questions.push_back(std::move(question));
  }
  return query;
}

// Changes offset and labels only on success.
bool MdnsQueryReader::readName(const std::vector<std::uint8_t>& message, std::size_t& offset,
                               std::vector<std::string>& labels) {
  std::vector<std::string> read;
  std::size_t position = offset;
  std::size_t end = 0;  // past the name where it stands; known at its first pointer or its end
  // Starts at 1 for the closing zero byte, which counts towards the 255.
  std::size_t nameLength = 1;
  int pointers = 0;
  while (true) {
    if (position >= message.size()) return false;
    const std::uint8_t length = message[position];
    if (length == 0) {
      if (pointers == 0) end = position + 1;
      break;
    }
    if ((length & mdns::kPointerBits) == mdns::kPointerBits) {
      // The cap ends pointer loops, which add no label and so would never reach the length limit.
      if (position + 1 >= message.size() || ++pointers > kMaxPointersPerName) return false;
      if (pointers == 1) end = position + 2;
      // The low 6 bits and the next byte form an offset from the message start: 0xC0 0x0C gives
      // 12.
      position =
          static_cast<std::size_t>(length & ~mdns::kPointerBits) << 8 | message[position + 1];
      continue;
    }
    // 0x40 and 0x80 start label kinds that DNS never brought into use.
    if (length > mdns::kMaxLabelLength || message.size() - position - 1 < length) return false;
    nameLength += length + 1u;
    if (nameLength > mdns::kMaxNameLength) return false;
    const auto first = message.begin() + static_cast<std::ptrdiff_t>(position + 1);
    read.emplace_back(first, first + length);
    position += length + 1u;
  }
  offset = end;
  labels = std::move(read);
  return true;
}
