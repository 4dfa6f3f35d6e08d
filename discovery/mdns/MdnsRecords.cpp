/*
 * Decodes the header of a received DNS message and walks its resource records, handing each
 * complete one to a callback. One offset runs through the answer, authority and additional
 * sections in wire order, since a section's start is known only once the one before it has been
 * read to its end. Records point into the caller's message and copy nothing, so they are usable
 * only while that buffer lives.
 */
#include "MdnsRecords.h"

#include "MdnsNames.h"
#include "MdnsWire.h"

namespace {

// Type 2, class 2, TTL 4 and data length 2 bytes, between a record's name and its data.
constexpr std::size_t kFixedRecordFields = 10;

}  // namespace

bool readMdnsHeader(const std::uint8_t* message, std::size_t length, MdnsHeader& header) {
  if (length < mdnswire::kHeaderSize) return false;
  header.id = mdnswire::read16(message);
  header.flags = mdnswire::read16(message + 2);
  header.questions = mdnswire::read16(message + 4);
  header.answers = mdnswire::read16(message + 6);
  header.authorities = mdnswire::read16(message + 8);
  header.additionals = mdnswire::read16(message + 10);
  return true;
}

std::size_t parseRecordSection(const std::uint8_t* message, std::size_t length, std::size_t& offset,
                               std::size_t count, MdnsSection section,
                               const MdnsRecordHandler& handler) {
  std::size_t handed = 0;
  for (std::size_t index = 0; index < count; ++index) {
    MdnsRecord record;
    record.message = message;
    record.length = length;
    record.section = section;
    record.nameOffset = offset;
    if (skipDnsName(message, length, offset)) record.nameLength = offset - record.nameOffset;
    // The first test must come first: with the offset past the end, the unsigned subtraction would
    // wrap to a huge value and pass.
    if (offset > length || length - offset < kFixedRecordFields) break;
    record.type = mdnswire::read16(message + offset);
    record.recordClass = mdnswire::read16(message + offset + 2);
    record.ttl = mdnswire::read32(message + offset + 4);
    record.dataLength = mdnswire::read16(message + offset + 8);
    record.dataOffset = offset + kFixedRecordFields;
    offset = record.dataOffset + record.dataLength;
    // The data runs past the message, so the record is not handed over. With the fields at 40 and
    // 4 data bytes the offset becomes 54; in a 52-byte message the next round then stops at the
    // check above.
    if (offset > length) continue;
    ++handed;
    if (!handler(record)) break;
  }
  return handed;
}

std::size_t parseResponseSections(const std::uint8_t* message, std::size_t length,
                                  std::size_t offset, const MdnsHeader& header,
                                  const MdnsRecordHandler& handler) {
  std::size_t total = 0;
  const std::pair<std::uint16_t, MdnsSection> sections[] = {
      {header.answers, MdnsSection::answer},
      {header.authorities, MdnsSection::authority},
      {header.additionals, MdnsSection::additional}};
  for (const auto& [count, section] : sections) {
    const std::size_t handed = parseRecordSection(message, length, offset, count, section, handler);
    total += handed;
    // Also taken when the handler stops a section early: 2 of 3 answers handed over means the
    // later sections are not read.
    if (handed < count) break;
  }
  return total;
}
