#pragma once
// The header and the resource-record sections of received DNS messages.
#include <cstddef>
#include <cstdint>
#include <functional>

enum class MdnsSection { answer = 1, authority = 2, additional = 3 };

struct MdnsHeader {
  std::uint16_t id = 0;
  std::uint16_t flags = 0;
  std::uint16_t questions = 0;
  std::uint16_t answers = 0;
  std::uint16_t authorities = 0;
  std::uint16_t additionals = 0;
};

// One complete record: its name and data lie inside the message. A name that cannot be
// read has length 0.
struct MdnsRecord {
  std::uint16_t type = 0;
  std::uint16_t recordClass = 0;
  std::uint32_t ttl = 0;
  const std::uint8_t* message = nullptr;
  std::size_t length = 0;
  std::size_t nameOffset = 0;
  std::size_t nameLength = 0;
  std::size_t dataOffset = 0;
  std::size_t dataLength = 0;
  MdnsSection section = MdnsSection::answer;
};

// Returns false to stop the section after this record.
using MdnsRecordHandler = std::function<bool(const MdnsRecord&)>;

// False when the message is shorter than a header.
bool readMdnsHeader(const std::uint8_t* message, std::size_t length, MdnsHeader& header);

// Reads up to `count` records from the offset, handing each complete one to the handler;
// returns how many it handed over. The offset ends past the last record looked at.
std::size_t parseRecordSection(const std::uint8_t* message, std::size_t length, std::size_t& offset,
                               std::size_t count, MdnsSection section,
                               const MdnsRecordHandler& handler);

// The answer, authority and additional sections from the offset on; a section that hands
// over fewer records than the header announced ends the reading, since what follows it
// cannot be trusted. Returns the records handed over.
std::size_t parseResponseSections(const std::uint8_t* message, std::size_t length,
                                  std::size_t offset, const MdnsHeader& header,
                                  const MdnsRecordHandler& handler);
