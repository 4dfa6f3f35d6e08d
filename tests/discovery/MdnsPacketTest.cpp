// The multicast DNS message code on byte tables: queries as sent, compressed names with
// their bounds, and record sections that end short.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "discovery/mdns/MdnsNames.h"
#include "discovery/mdns/MdnsQuery.h"
#include "discovery/mdns/MdnsRecords.h"
#include "discovery/mdns/MdnsWire.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Returns exactly the bytes written. A refused query reports size 0 and so comes back empty, with
// the reason in errno. The capacity can be lowered to test the size limit.
Bytes built(std::uint16_t id, const std::vector<MdnsQueryQuestion>& questions,
            std::uint16_t questionClass, std::size_t capacity = mdnswire::kDatagramSize) {
  Bytes buffer(capacity);
  buffer.resize(buildMdnsQuery(id, questions, questionClass, buffer.data(), buffer.size()));
  return buffer;
}

struct Extracted {
  std::string text;
  std::size_t offset;
};

// The offset is this function's own copy, which extractDnsName advances past the name; returning
// it with the text lets a test check both. The text is cut to the length reported.
Extracted extract(const Bytes& message, std::size_t offset, std::size_t capacity = 256) {
  std::string buffer(capacity, '\0');
  buffer.resize(extractDnsName(message.data(), message.size(), offset, buffer.data(), capacity));
  return {buffer, offset};
}

// Where skipping ends, or the start again when it fails.
std::size_t skipped(const Bytes& message, std::size_t offset, bool expectSuccess) {
  EXPECT_EQ(skipDnsName(message.data(), message.size(), offset), expectSuccess);
  return offset;
}

// Twelve zero bytes stand in for a header, so the first byte of a body is at offset 12, and
// pointers in the tables are counted from there.
const Bytes kHeader(12, 0);

Bytes withHeader(const Bytes& body) {
  Bytes message = kHeader;
  message.insert(message.end(), body.begin(), body.end());
  return message;
}

// _remoxa._tcp.local at 12, hub-9 at 32 continued by a pointer to "local" (25), and at 40
// a pointer to the whole of hub-9.local.
const Bytes kNames =
    withHeader({7,   '_', 'r', 'e', 'm', 'o', 'x', 'a', 4,   '_', 't', 'c',  'p', 5,    'l',
                'o', 'c', 'a', 'l', 0,   5,   'h', 'u', 'b', '-', '9', 0xC0, 25,  0xC0, 32});

}  // namespace

TEST(MdnsQuery, DiscoveryQuestionAsSentFromAnEphemeralPort) {
  const Bytes expected = {0xBE, 0xEF, 0,   0,   0,   1,   0,   0,   0,    0,    0,    0,
                          7,    '_',  'r', 'e', 'm', 'o', 'x', 'a', 4,    '_',  't',  'c',
                          'p',  5,    'l', 'o', 'c', 'a', 'l', 0,   0x00, 0x0C, 0x80, 0x01};
  // The top bit of the class 0x8001 asks for a unicast reply in multicast DNS. The final dot of
  // the name makes no difference to the bytes.
  EXPECT_EQ(built(0xBEEF, {{mdnswire::kTypePtr, "_remoxa._tcp.local."}}, 0x8001), expected);
  EXPECT_EQ(built(0xBEEF, {{mdnswire::kTypePtr, "_remoxa._tcp.local"}}, 0x8001), expected);
}

TEST(MdnsQuery, ResolverQuestionsKeepTheirTypesAndOthersGoAsPtr) {
  const Bytes name = {5, 'h', 'u', 'b', '-', '9', 5, 'l', 'o', 'c', 'a', 'l', 0};
  Bytes expected = {0x01, 0x02, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0};
  // SRV, A and AAAA keep their types, but the TXT question is sent as 12, PTR. Each question
  // spells the name out in full, without pointers to the first one.
  for (std::uint8_t type : {33, 1, 28, 12}) {
    expected.insert(expected.end(), name.begin(), name.end());
    expected.insert(expected.end(), {0, type, 0, 1});
  }
  const std::string host = "hub-9.local.";
  EXPECT_EQ(built(0x0102,
                  {{mdnswire::kTypeSrv, host},
                   {mdnswire::kTypeA, host},
                   {mdnswire::kTypeAaaa, host},
                   {mdnswire::kTypeTxt, host}},
                  mdnswire::kClassIn),
            expected);
}

TEST(MdnsQuery, RefusesWhatCannotGoOnTheWire) {
  // The query needs 36 bytes: 12 for the header, 20 for the name, 4 for type and class. One byte
  // less is refused as a whole instead of being sent cut.
  EXPECT_TRUE(built(1, {{mdnswire::kTypePtr, "_remoxa._tcp.local."}}, 1, 35).empty());
  EXPECT_EQ(errno, EMSGSIZE);
  EXPECT_EQ(built(1, {{mdnswire::kTypePtr, "_remoxa._tcp.local."}}, 1, 36).size(), 36u);
  // Empty labels, inside or at the start, and a label of 64 bytes are invalid. 63 is the largest
  // length that fits, since the two top bits of the length byte mark a pointer.
  for (const std::string& bad :
       {std::string("a..local."), std::string(".local"), std::string(64, 'x') + ".local"}) {
    EXPECT_TRUE(built(1, {{mdnswire::kTypeA, bad}}, 1).empty()) << bad;
    EXPECT_EQ(errno, EINVAL);
  }
  EXPECT_EQ(built(1, {{mdnswire::kTypeA, std::string(63, 'x') + ".local"}}, 1).size(),
            12u + 1 + 63 + 7 + 4);
}

TEST(MdnsNames, CompressedNamesReadAndSkip) {
  EXPECT_EQ(extract(kNames, 12).text, "_remoxa._tcp.local.");
  EXPECT_EQ(extract(kNames, 12).offset, 32u);
  EXPECT_EQ(extract(kNames, 32).text, "hub-9.local.");
  EXPECT_EQ(extract(kNames, 32).offset, 40u);  // two past the first pointer
  EXPECT_EQ(extract(kNames, 40).text, "hub-9.local.");
  EXPECT_EQ(extract(kNames, 40).offset, 42u);
  EXPECT_EQ(skipped(kNames, 12, true), 32u);
  EXPECT_EQ(skipped(kNames, 32, true), 40u);
  EXPECT_EQ(skipped(kNames, 40, true), 42u);
}

// The capacity counts characters only, with no room set aside for a terminating zero: the 19
// characters of the full name fit in 19. A cut text does not affect the offset, which still moves
// past the whole name.
TEST(MdnsNames, ExtractionCutsAtTheBuffer) {
  EXPECT_EQ(extract(kNames, 12, 8).text, "_remoxa.");
  EXPECT_EQ(extract(kNames, 12, 8).offset, 32u);
  EXPECT_EQ(extract(kNames, 12, 7).text, "_remoxa");
  EXPECT_EQ(extract(kNames, 12, 19).text, "_remoxa._tcp.local.");
  EXPECT_EQ(extract(kNames, 12, 18).text, "_remoxa._tcp.local");
}

TEST(MdnsNames, SixteenPointersInARowAreFollowedSeventeenAreNot) {
  Bytes message = withHeader({1, 'a', 0});
  // Each new pointer leads to the one before it, and the first to the label at 12. The update runs
  // after the two pushes, so size() - 2 is the pointer just written. They start at 15, which puts
  // the sixteenth at 45 and the seventeenth at 47.
  for (std::size_t target = 12; message.size() < 12 + 3 + 2 * 17; target = message.size() - 2) {
    message.push_back(static_cast<std::uint8_t>(0xC0 | (target >> 8)));
    message.push_back(static_cast<std::uint8_t>(target));
  }
  const std::size_t sixteenth = 12 + 3 + 2 * 15;
  const std::size_t seventeenth = sixteenth + 2;
  EXPECT_EQ(extract(message, sixteenth).text, "a.");
  EXPECT_EQ(extract(message, sixteenth).offset, sixteenth + 2);
  EXPECT_EQ(skipped(message, sixteenth, true), sixteenth + 2);
  EXPECT_EQ(extract(message, seventeenth).text, "");
  // On failure the offset stays at the start of the name, so a caller can tell that nothing was
  // consumed.
  EXPECT_EQ(extract(message, seventeenth).offset, seventeenth);
  EXPECT_EQ(skipped(message, seventeenth, false), seventeenth);
}

TEST(MdnsNames, LoopsAndBytesOutsideTheMessageMakeANameUnreadable) {
  const Bytes unreadable[] = {
      withHeader({0xC0, 12}),          // points at itself
      withHeader({1, 'a', 0xC0, 12}),  // a label that points back to itself
      withHeader({0xC0, 14}),          // points at the message end
      withHeader({0xC0}),              // half a pointer
      withHeader({5, 'a', 'b'}),       // a label past the end
      withHeader({1, 'a'}),            // no end
      withHeader({}),                  // nothing at all
  };
  for (const Bytes& message : unreadable) {
    EXPECT_EQ(extract(message, 12).text, "");
    EXPECT_EQ(extract(message, 12).offset, 12u);
  }
  // Skipping stops at the first pointer that leads to a readable label, so the loop of
  // the second message is never walked.
  EXPECT_EQ(skipped(unreadable[1], 12, true), 16u);
  for (const Bytes* message : {&unreadable[0], &unreadable[2], &unreadable[3], &unreadable[4],
                               &unreadable[5], &unreadable[6]}) {
    EXPECT_EQ(skipped(*message, 12, false), 12u);
  }
  // Sixty-five labels are read, the sixty-sixth is not.
  Bytes longest = kHeader;
  // The closing zero counts as a label: 64 labels and the zero make 65, and the text has 64 times
  // "x.", 128 characters. One more label in front makes 66 and the name unreadable.
  for (int label = 0; label < 64; ++label) longest.insert(longest.end(), {1, 'x'});
  longest.push_back(0);
  EXPECT_EQ(extract(longest, 12).text.size(), 128u);
  longest.insert(longest.begin() + 12, {1, 'y'});
  EXPECT_EQ(extract(longest, 12).text, "");
  EXPECT_EQ(skipped(longest, 12, false), 12u);
}

TEST(MdnsRecords, RecordsAreHandedOnlyWhole) {
  const Bytes message = {
      0,    0,   0x84, 0,  0, 0, 0, 2, 0, 1,  0,  1,  // two answers, one authority, one additional
      1,    'a', 0,    0,  1, 0, 1, 0, 0, 0,  60, 0, 4, 10,  0,   0, 1,  // 12: A a. 10.0.0.1
      0xC0, 12,  0,    16, 0, 1, 0, 0, 0, 60, 0,  8, 3, 'x', '=',  // 29: TXT of 8 bytes with 3 left
  };
  std::vector<MdnsRecord> records;
  const auto keep = [&](const MdnsRecord& record) {
    records.push_back(record);
    return true;
  };
  MdnsHeader header;
  ASSERT_TRUE(readMdnsHeader(message.data(), message.size(), header));
  EXPECT_EQ(header.flags, 0x8400);
  // The second answer announces 8 data bytes where 3 are left, so it is neither handed over nor
  // counted, and reading ends there without reaching the later sections.
  EXPECT_EQ(parseResponseSections(message.data(), message.size(), 12, header, keep), 1u);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].type, mdnswire::kTypeA);
  EXPECT_EQ(records[0].recordClass, mdnswire::kClassIn);
  EXPECT_EQ(records[0].ttl, 60u);
  EXPECT_EQ(records[0].nameOffset, 12u);
  EXPECT_EQ(records[0].nameLength, 3u);
  EXPECT_EQ(records[0].dataOffset, 25u);
  EXPECT_EQ(records[0].dataLength, 4u);
  EXPECT_EQ(records[0].section, MdnsSection::answer);

  std::size_t offset = 12;
  records.clear();
  EXPECT_EQ(
      parseRecordSection(message.data(), message.size(), offset, 2, MdnsSection::additional, keep),
      1u);
  // 49, although the message has only 44 bytes: after a cut record the offset can lie past the end
  // and must be checked before it is used to read.
  EXPECT_EQ(offset, 29u + 2 + 10 + 8);  // past the announced data
  EXPECT_EQ(records.at(0).section, MdnsSection::additional);
  EXPECT_FALSE(readMdnsHeader(message.data(), 11, header));
}

TEST(MdnsRecords, AnUnreadableNameIsAnEmptyNameAndAHandlerMayStop) {
  // The unreadable name at 12 consumes nothing, so its two bytes are read again as the type,
  // 0xC0FF. The remaining fields follow from there and the empty data ends at 22, where the next
  // record starts.
  const Bytes message = {
      0, 0,    0x84, 0, 0, 0, 0, 3, 0,  0, 0,
      0, 0xC0, 0xFF, 0, 1, 0, 0, 0, 60, 0, 0,  // 12: a pointer past the end, read as the fields
      0, 0,    1,    0, 1, 0, 0, 0, 60, 0, 0,  // 22: root name, A without data
      0, 0,    1,    0, 1, 0, 0, 0, 60, 0, 0,  // 33
  };
  std::vector<MdnsRecord> records;
  std::size_t offset = 12;
  EXPECT_EQ(parseRecordSection(message.data(), message.size(), offset, 3, MdnsSection::answer,
                               [&](const MdnsRecord& record) {
                                 records.push_back(record);
                                 // Returning false stops the reading after the current record.
                                 // That record is still counted and the offset moves past it to
                                 // 33, leaving the third unread.
                                 return records.size() < 2;
                               }),
            2u);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].nameLength, 0u);
  EXPECT_EQ(records[0].type, 0xC0FF);
  EXPECT_EQ(records[0].dataOffset, 22u);
  EXPECT_EQ(records[1].nameOffset, 22u);
  EXPECT_EQ(records[1].nameLength, 1u);
  EXPECT_EQ(offset, 33u);
}
