#pragma once
// Builds one DNS message section by section. Names are label lists, since a service instance
// label may hold a dot. Every name compresses against the names written before it: a suffix
// written already (same bytes) becomes a pointer to it.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class MdnsWriter {
 public:
  using Name = std::vector<std::string>;
  enum class Section { Question, Answer, Authority, Additional };

  MdnsWriter(std::uint16_t id, std::uint16_t flags);

  // Sections come in their order; each throws std::logic_error otherwise, and
  // std::invalid_argument for a label that is empty or longer than 63 bytes.
  void question(const Name& name, std::uint16_t type, std::uint16_t questionClass);
  void beginRecord(Section section, const Name& owner, std::uint16_t type,
                   std::uint16_t recordClass, std::uint32_t ttl);
  // The record's data, between beginRecord and endRecord.
  void u16(std::uint16_t value);
  void name(const Name& name);
  void bytes(const std::vector<std::uint8_t>& data);
  // A length byte and the text; std::invalid_argument when longer than 255 bytes.
  void characterString(const std::string& text);
  void endRecord();

  std::size_t recordCount() const { return records; }
  const std::vector<std::uint8_t>& message() const { return buffer; }

 private:
  void enter(Section section);
  void u32(std::uint32_t value);

  std::vector<std::uint8_t> buffer;
  std::map<Name, std::uint16_t> suffixes;  // offsets that a pointer can reach
  Section current = Section::Question;
  std::size_t dataLengthAt = 0;  // of the open record; 0 when none is open
  std::size_t records = 0;
};
