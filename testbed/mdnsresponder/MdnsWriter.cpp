/*
 * Serialises a DNS message into one growing buffer. question() and beginRecord() both pass through
 * enter(), which checks the order and raises the section's count in the header; the data calls
 * then append until endRecord() fills in the length. Offsets into the buffer serve as compression
 * targets, so bytes once written must not move.
 */
#include "testbed/mdnsresponder/MdnsWriter.h"

#include <stdexcept>

#include "testbed/mdnsresponder/MdnsConstants.h"

namespace {

// The 14 bits of a compression pointer.
constexpr std::size_t kLastPointerTarget = 0x3FFF;

}  // namespace

MdnsWriter::MdnsWriter(std::uint16_t id, std::uint16_t flags) {
  buffer.reserve(512);
  u16(id);
  u16(flags);
  // Leaves the four section counts at zero for enter() to raise.
  buffer.resize(mdns::kHeaderSize, 0);
}

void MdnsWriter::question(const Name& owner, std::uint16_t type, std::uint16_t questionClass) {
  enter(Section::Question);
  name(owner);
  u16(type);
  u16(questionClass);
}

void MdnsWriter::beginRecord(Section section, const Name& owner, std::uint16_t type,
                             std::uint16_t recordClass, std::uint32_t ttl) {
  if (section == Section::Question) throw std::logic_error("a question is no record");
  enter(section);
  name(owner);
  u16(type);
  u16(recordClass);
  u32(ttl);
  dataLengthAt = buffer.size();
  // Holds the place of the data length, which is unknown until endRecord().
  u16(0);
}

void MdnsWriter::endRecord() {
  if (dataLengthAt == 0) throw std::logic_error("no record is open");
  // The 2 is the length field itself: with the field at 30 and the buffer at 36 bytes, the data is
  // 4 bytes long.
  const std::size_t length = buffer.size() - dataLengthAt - 2;
  buffer[dataLengthAt] = static_cast<std::uint8_t>(length >> 8);
  buffer[dataLengthAt + 1] = static_cast<std::uint8_t>(length);
  dataLengthAt = 0;
  ++records;
}

void MdnsWriter::enter(Section section) {
  if (section < current || dataLengthAt != 0) throw std::logic_error("sections out of order");
  current = section;
  // The counts follow id and flags, two bytes each: Question at 4, Answer at 6, Authority at 8,
  // Additional at 10.
  const std::size_t countAt = 4 + 2 * static_cast<std::size_t>(section);
  const auto count = static_cast<std::uint16_t>((buffer[countAt] << 8 | buffer[countAt + 1]) + 1);
  buffer[countAt] = static_cast<std::uint8_t>(count >> 8);
  buffer[countAt + 1] = static_cast<std::uint8_t>(count);
}

void MdnsWriter::name(const Name& labels) {
  for (std::size_t i = 0; i < labels.size(); ++i) {
    // Suffixes are tried from the longest down, so the first hit saves the most bytes. After
    // "a.local", the name "b.local" writes only "b" and a pointer to "local".
    const Name suffix(labels.begin() + static_cast<std::ptrdiff_t>(i), labels.end());
    if (const auto known = suffixes.find(suffix); known != suffixes.end()) {
      u16(static_cast<std::uint16_t>(mdns::kPointerBits << 8 | known->second));
      return;
    }
    const std::string& label = labels[i];
    if (label.empty() || label.size() > mdns::kMaxLabelLength) {
      throw std::invalid_argument("a label must have 1 to 63 bytes: \"" + label + "\"");
    }
    // A label further in is still written but not remembered, as its offset would not fit a
    // pointer's 14 bits.
    if (buffer.size() <= kLastPointerTarget) {
      suffixes.emplace(suffix, static_cast<std::uint16_t>(buffer.size()));
    }
    buffer.push_back(static_cast<std::uint8_t>(label.size()));
    buffer.insert(buffer.end(), label.begin(), label.end());
  }
  // The zero byte ends a name written out in full; a name that ended in a pointer has already
  // returned without one.
  buffer.push_back(0);
}

void MdnsWriter::bytes(const std::vector<std::uint8_t>& data) {
  buffer.insert(buffer.end(), data.begin(), data.end());
}

void MdnsWriter::characterString(const std::string& text) {
  if (text.size() > 255) throw std::invalid_argument("a character-string holds 255 bytes at most");
  buffer.push_back(static_cast<std::uint8_t>(text.size()));
  buffer.insert(buffer.end(), text.begin(), text.end());
}

void MdnsWriter::u16(std::uint16_t value) {
  buffer.push_back(static_cast<std::uint8_t>(value >> 8));
  buffer.push_back(static_cast<std::uint8_t>(value));
}

void MdnsWriter::u32(std::uint32_t value) {
  u16(static_cast<std::uint16_t>(value >> 16));
  u16(static_cast<std::uint16_t>(value));
}
