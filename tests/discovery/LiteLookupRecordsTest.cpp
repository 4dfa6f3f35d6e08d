// What answer datagrams report: hubs for a discovery pass, addresses for a ".local."
// resolution. Byte tables and a small message builder; no sockets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <string>
#include <vector>

#include "discovery/mdns/LiteHubRecords.h"
#include "discovery/mdns/LiteResolverRecords.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The left operand comes by value, so a chain such as name(owner) + u16(type) + data grows a copy
// and leaves the named tables untouched.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes u16(unsigned value) {
  // Network byte order, high byte first; the casts drop anything above 16 bits. Port 18574 is
  // 0x488E and becomes 0x48, 0x8E.
  return {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

// Encodes a dotted name as length-prefixed labels with a closing zero byte, without compression:
// "hub-9.local." becomes 5 "hub-9" 5 "local" 0. The final dot is optional, and an empty string
// gives just the closing zero. Label lengths are not checked, so keep them at 63 bytes or fewer.
Bytes name(const std::string& dotted) {
  Bytes bytes;
  std::size_t start = 0;
  while (start < dotted.size()) {
    // Without a further dot, find returns npos; min turns that into the end of the string, so the
    // last label is still written and the loop then ends.
    const std::size_t dot = std::min(dotted.find('.', start), dotted.size());
    bytes.push_back(static_cast<std::uint8_t>(dot - start));
    bytes.insert(bytes.end(), dotted.begin() + static_cast<long>(start),
                 dotted.begin() + static_cast<long>(dot));
    start = dot + 1;
  }
  bytes.push_back(0);
  return bytes;
}

// Builds one whole resource record. The length field is taken from the data, so a test that passes
// too few data bytes gets a well-framed record with bad content, not a broken datagram.
Bytes record(const std::string& owner, unsigned type, const Bytes& data) {
  // Class 0x8001 is IN with the cache-flush bit that multicast DNS sets on unique records, so
  // readers must mask the top bit before they compare the class. The TTL is 120 seconds.
  return name(owner) + u16(type) + u16(0x8001) + Bytes{0, 0, 0, 120} + u16(data.size()) + data;
}

Bytes a(const std::string& owner, const char* address) {
  Bytes data(4);
  inet_pton(AF_INET, address, data.data());
  return record(owner, 1, data);
}

Bytes aaaa(const std::string& owner, const char* address) {
  Bytes data(16);
  inet_pton(AF_INET6, address, data.data());
  return record(owner, 28, data);
}

// The four zero bytes are priority and weight; the port and the uncompressed target name follow.
Bytes srv(const std::string& owner, unsigned port, const std::string& target) {
  return record(owner, 33, Bytes{0, 0, 0, 0} + u16(port) + name(target));
}

// A TXT record holding a single string. Its length goes in one byte, so the text must stay within
// 255 bytes. The braces around the size matter: parentheses would build a vector of that many
// zeros.
Bytes txt(const std::string& owner, const std::string& text) {
  return record(owner, 16,
                Bytes{static_cast<std::uint8_t>(text.size())} + Bytes(text.begin(), text.end()));
}

// A response whose records are all answers.
Bytes answer(std::uint16_t id, const std::vector<Bytes>& records) {
  // Flags 0x8400 mark an authoritative response. Of the four counts only the answer count is
  // filled; a test that adds a question has to patch the question count itself.
  Bytes message = u16(id) + u16(0x8400) + u16(0) + u16(records.size()) + u16(0) + u16(0);
  for (const Bytes& r : records) message = message + r;
  return message;
}

// Records are joined through these two names: SRV and TXT belong to the instance, the SRV record
// names the target, and address records belong to the target.
const std::string kInstance = "Hub 9._remoxa._tcp.local.";
const std::string kTarget = "hub-9.local.";
const LiteAddressRules kDefaultRules{true, false};

// Reads a datagram that is expected to be accepted. A refusal is recorded as a test failure and
// yields an empty list, so the caller's own checks still run without touching an empty optional.
// The default query id 7 matches the id the tests here pass to answer().
std::vector<LiteFoundHub> hubsIn(const Bytes& message,
                                 const LiteAddressRules& rules = kDefaultRules,
                                 std::uint16_t queryId = 7) {
  const auto datagram = readHubDatagram(message.data(), message.size(), queryId, rules);
  EXPECT_TRUE(datagram.has_value());
  return datagram ? datagram->hubs : std::vector<LiteFoundHub>();
}

// The address one hub's answer gives under the rules, "-" when it is not reported.
std::string addressOf(const std::vector<Bytes>& addressRecords, const LiteAddressRules& rules) {
  // The SRV record always goes first and is valid, so "-" can only come from the address records
  // or the rules.
  std::vector<Bytes> records = {srv(kInstance, 18574, kTarget)};
  records.insert(records.end(), addressRecords.begin(), addressRecords.end());
  const auto hubs = hubsIn(answer(7, records), rules);
  return hubs.empty() ? "-" : std::string(hubs.at(0).address.utf8_str());
}

// A request for the one host name that most resolver tests answer. The flags select which
// addresses are kept; the port must end up in each resolved socket address, which texts() checks.
LiteResolveRequest request(bool useAllAddresses, bool useIpv6Records = true) {
  LiteResolveRequest asked;
  asked.name = "hub-9.local.";
  asked.port = 18574;
  asked.useAllAddresses = useAllAddresses;
  asked.useIpv6Records = useIpv6Records;
  return asked;
}

// Turns the list into comparable text and, on the way, checks the fields that each entry must
// carry whatever its address.
std::vector<std::string> texts(const std::vector<ResolvedAddress>& addresses) {
  std::vector<std::string> result;
  for (const ResolvedAddress& entry : addresses) {
    EXPECT_EQ(entry.socketType, SOCK_STREAM);
    EXPECT_EQ(entry.protocol, IPPROTO_TCP);
    // The sizes of sockaddr_in and sockaddr_in6; a length that does not fit the family would make
    // connect() fail.
    EXPECT_EQ(entry.length, entry.family == AF_INET ? 16u : 28u);
    // The port sits at the same offset in sockaddr_in and sockaddr_in6, so one cast serves both
    // families. It is stored in network order.
    EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in*>(&entry.address)->sin_port), 18574);
    result.push_back(std::string(numericAddress(entry.address).utf8_str()));
  }
  return result;
}

}  // namespace

TEST(LiteHubRecords, CompressedAnswerWithTheQueryIdReportsTheHub) {
  // The header announces one answer and three additional records, so the hub is only complete if
  // the additional section is read too. Pointers count from the start of the message: "local" is
  // at 25 because the name starts at 12 and "_remoxa" and "_tcp" take 8 and 5 bytes with their
  // length bytes.
  const Bytes message = {
      0x12,
      0x34,
      0x84,
      0x00,
      0,
      0,
      0,
      1,
      0,
      0,
      0,
      3,
      // 12: PTR _remoxa._tcp.local. -> "Hub 9" + pointer to 12
      7,
      '_',
      'r',
      'e',
      'm',
      'o',
      'x',
      'a',
      4,
      '_',
      't',
      'c',
      'p',
      5,
      'l',
      'o',
      'c',
      'a',
      'l',
      0,
      0,
      12,
      0,
      1,
      0,
      0,
      0,
      120,
      0,
      8,
      5,
      'H',
      'u',
      'b',
      ' ',
      '9',
      0xC0,
      12,
      // 50: SRV of the instance (42): port 18574, target "hub-9" + pointer to "local" (25)
      0xC0,
      42,
      0,
      33,
      0x80,
      1,
      0,
      0,
      0,
      120,
      0,
      14,
      0,
      0,
      0,
      0,
      0x48,
      0x8E,
      5,
      'h',
      'u',
      'b',
      '-',
      '9',
      0xC0,
      25,
      // 76: TXT of the instance
      0xC0,
      42,
      0,
      16,
      0x80,
      1,
      0,
      0,
      0,
      120,
      0,
      10,
      9,
      'S',
      'N',
      '=',
      'A',
      'B',
      'C',
      '1',
      '2',
      '3',
      // 98: A of the target (68)
      0xC0,
      68,
      0,
      1,
      0x80,
      1,
      0,
      0,
      0,
      120,
      0,
      4,
      10,
      0,
      0,
      5,
  };
  const auto hubs = hubsIn(message, kDefaultRules, 0x1234);
  ASSERT_EQ(hubs.size(), 1u);
  EXPECT_EQ(hubs[0].target, "hub-9.local.");
  EXPECT_EQ(hubs[0].port, 18574);
  EXPECT_EQ(hubs[0].address, "10.0.0.5");
  // The "SN=" prefix of the TXT string is dropped and the SRV port appended.
  EXPECT_EQ(hubs[0].hubAddressText(), "ABC123:18574");
  // Query id 0 accepts the datagram although its id is 0x1234; any other query id has to match, so
  // 0x1235 is refused below.
  EXPECT_EQ(readHubDatagram(message.data(), message.size(), 0, kDefaultRules)->hubs.size(), 1u);
  // The count covers every record read, the PTR record included, not just those that describe the
  // hub.
  EXPECT_EQ(readHubDatagram(message.data(), message.size(), 0x1234, kDefaultRules)->records, 4u);
  EXPECT_FALSE(readHubDatagram(message.data(), message.size(), 0x1235, kDefaultRules));
  // A DNS header takes 12 bytes, so 11 are refused before any id is compared.
  EXPECT_FALSE(readHubDatagram(message.data(), 11, 0, kDefaultRules));
}

TEST(LiteHubRecords, AddressRecordsFollowTheRules) {
  const LiteAddressRules all{true, true};
  const LiteAddressRules noIpv6{false, false};
  EXPECT_EQ(addressOf({a(kTarget, "192.168.210.1")}, kDefaultRules), "-");
  EXPECT_EQ(addressOf({a(kTarget, "169.254.100.100")}, kDefaultRules), "-");
  EXPECT_EQ(addressOf({a(kTarget, "192.168.210.1")}, all), "192.168.210.1");
  // An excluded address neither displaces a usable one nor blocks it, whichever comes first.
  EXPECT_EQ(addressOf({a(kTarget, "192.168.210.1"), a(kTarget, "10.0.0.5")}, kDefaultRules),
            "10.0.0.5");
  EXPECT_EQ(addressOf({a(kTarget, "10.0.0.5"), a(kTarget, "192.168.210.1")}, kDefaultRules),
            "10.0.0.5");
  // Among usable IPv4 addresses the last one in the datagram wins.
  EXPECT_EQ(addressOf({a(kTarget, "10.0.0.5"), a(kTarget, "10.0.0.6")}, kDefaultRules), "10.0.0.6");
  EXPECT_EQ(addressOf({aaaa(kTarget, "fd00::5")}, noIpv6), "-");
  EXPECT_EQ(addressOf({aaaa(kTarget, "fd00::5")}, kDefaultRules), "fd00::5");
  // IPv4 is preferred to IPv6 in either order, so "last wins" does not hold across the families.
  EXPECT_EQ(addressOf({aaaa(kTarget, "fd00::5"), a(kTarget, "10.0.0.5")}, kDefaultRules),
            "10.0.0.5");
  EXPECT_EQ(addressOf({a(kTarget, "10.0.0.5"), aaaa(kTarget, "fd00::5")}, kDefaultRules),
            "10.0.0.5");
  // An A record needs four data bytes; with three it is passed over and the hub is left without an
  // address.
  EXPECT_EQ(addressOf({record(kTarget, 1, {10, 0, 0})}, kDefaultRules), "-");
  // With one instance in the datagram every address counts, whatever its name.
  EXPECT_EQ(addressOf({a("elsewhere.local.", "10.0.0.7")}, kDefaultRules), "10.0.0.7");
}

TEST(LiteHubRecords, ServiceAndTextRecordsMakeTheHubAddressText) {
  const Bytes address = a(kTarget, "10.0.0.5");
  struct Case {
    std::vector<Bytes> records;
    std::string expected;  // "-" when nothing is reported
  };
  // The prefix match is case-sensitive: "sn=abc" stays whole, while "SN=" is cut off and the rest
  // limited to 33 characters, so 40 sevens become 33. A repeated TXT or SRV record replaces the
  // earlier one. Port 0, a missing SRV record, or a target that is only the root byte means no hub
  // at all, whereas a missing TXT record just leaves the text before the colon empty.
  const Case cases[] = {
      {{srv(kInstance, 18574, kTarget), txt(kInstance, "model=x"), address}, "model=x:18574"},
      {{srv(kInstance, 18574, kTarget), address}, ":18574"},
      {{srv(kInstance, 18574, kTarget), txt(kInstance, "sn=abc"), address}, "sn=abc:18574"},
      {{srv(kInstance, 18574, kTarget), txt(kInstance, "SN=" + std::string(40, '7')), address},
       std::string(33, '7') + ":18574"},
      {{txt(kInstance, "SN=A"), txt(kInstance, "SN=B"), srv(kInstance, 18574, kTarget), address},
       "B:18574"},
      {{srv(kInstance, 1, kTarget), srv(kInstance, 18575, kTarget), address}, ":18575"},
      {{srv(kInstance, 0, kTarget), address}, "-"},
      {{txt(kInstance, "SN=A"), address}, "-"},
      {{record(kInstance, 33, {0, 0, 0, 0, 0x48, 0x8E, 0}), address}, "-"},
  };
  for (const Case& c : cases) {
    const auto hubs = hubsIn(answer(7, c.records));
    EXPECT_EQ(hubs.empty() ? "-" : std::string(hubs.at(0).hubAddressText().utf8_str()), c.expected);
    if (!hubs.empty()) {
      EXPECT_EQ(hubs[0].target, kTarget);
    }
  }
}

// With several instances, records are joined by name, ignoring case and the order they come in.
// Hub C drops out for its port 0 and hub D because no address record names its target. Hub A takes
// its IPv4 address although the IPv6 one comes first.
TEST(LiteHubRecords, OneDatagramReportsEveryHubItDescribes) {
  const std::string hubA = "Hub A._remoxa._tcp.local.";
  const std::string hubB = "Hub B._remoxa._tcp.local.";
  const std::string hubC = "Hub C._remoxa._tcp.local.";
  const std::string hubD = "Hub D._remoxa._tcp.local.";
  const Bytes message = answer(7, {
                                      srv(hubA, 18574, "hub-a.local."),
                                      srv(hubB, 18575, "HUB-B.local."),
                                      srv(hubC, 0, "hub-c.local."),
                                      srv(hubD, 18574, "hub-d.local."),
                                      txt("HUB B._REMOXA._TCP.LOCAL.", "SN=BBB"),
                                      txt(hubA, "SN=AAA"),
                                      a("hub-b.LOCAL.", "10.0.0.2"),
                                      a("hub-c.local.", "10.0.0.3"),
                                      aaaa("hub-a.local.", "fd00::1"),
                                      a("hub-a.local.", "10.0.0.1"),
                                  });
  const auto hubs = hubsIn(message);
  ASSERT_EQ(hubs.size(), 2u);
  // Hubs come out in the order of their SRV records, not of the TXT or address records, which list
  // B's first address before A's.
  EXPECT_EQ(hubs[0].target, "hub-a.local.");
  EXPECT_EQ(hubs[0].address, "10.0.0.1");
  EXPECT_EQ(hubs[0].hubAddressText(), "AAA:18574");
  // The target keeps the spelling of the SRV record; case is ignored only for matching.
  EXPECT_EQ(hubs[1].target, "HUB-B.local.");
  EXPECT_EQ(hubs[1].address, "10.0.0.2");
  EXPECT_EQ(hubs[1].hubAddressText(), "BBB:18575");
}

TEST(LiteHubRecords, ShortOrMalformedDatagramsEndTheReading) {
  // The question echoed before the answers is skipped.
  const Bytes question = name("_remoxa._tcp.local.") + u16(12) + u16(1);
  Bytes echoed = answer(7, {srv(kInstance, 18574, kTarget), a(kTarget, "10.0.0.5")});
  // The low byte of the question count. The question itself goes in right after the 12-byte
  // header, and shifting the records is harmless because they contain no compression pointers.
  echoed[5] = 1;
  echoed.insert(echoed.begin() + 12, question.begin(), question.end());
  EXPECT_EQ(hubsIn(echoed).size(), 1u);

  Bytes badQuestion = echoed;
  // A pointer to offset 0x3FF, 1023, far past the end. An unreadable question leaves no known
  // start for the records, so the whole datagram is refused.
  badQuestion[12] = 0xC0;
  badQuestion[13] = 0xFF;
  EXPECT_FALSE(readHubDatagram(badQuestion.data(), badQuestion.size(), 7, kDefaultRules));

  // The address record runs past the end: the records before it still count.
  Bytes cut =
      answer(7, {srv(kInstance, 18574, kTarget), txt(kInstance, "SN=X"), a(kTarget, "10.0.0.5")});
  // Removes two of the four address bytes. The header still announces three records, but only two
  // are counted, and the hub goes unreported for want of an address.
  cut.resize(cut.size() - 2);
  const auto datagram = readHubDatagram(cut.data(), cut.size(), 7, kDefaultRules);
  ASSERT_TRUE(datagram);
  EXPECT_EQ(datagram->records, 2u);
  EXPECT_TRUE(datagram->hubs.empty());

  // A response without records is valid: it gives a datagram with a count of 0, not a refusal.
  const Bytes nothing = answer(7, {});
  EXPECT_EQ(readHubDatagram(nothing.data(), nothing.size(), 7, kDefaultRules)->records, 0u);
}

TEST(LiteResolverRecords, NewestFirstInternalLastNoneTwice) {
  std::vector<ResolvedAddress> addresses;
  const Bytes first =
      answer(99, {a(kTarget, "169.254.100.100"), a(kTarget, "10.0.0.1"), a(kTarget, "10.0.0.2"),
                  a(kTarget, "10.0.0.1"), aaaa(kTarget, "fd00::9")});
  EXPECT_TRUE(addResolvedAddresses(first.data(), first.size(), request(true), 0, addresses));
  EXPECT_EQ(texts(addresses),
            (std::vector<std::string>{"fd00::9", "10.0.0.2", "10.0.0.1", "169.254.100.100"}));
  // The result tells whether something new was added, so the same datagram a second time gives
  // false.
  EXPECT_FALSE(addResolvedAddresses(first.data(), first.size(), request(true), 0, addresses));

  addresses.clear();
  EXPECT_TRUE(
      addResolvedAddresses(first.data(), first.size(), request(false, false), 0, addresses));
  EXPECT_EQ(texts(addresses), (std::vector<std::string>{"10.0.0.2", "10.0.0.1"}));
}

TEST(LiteResolverRecords, OnlyTheAskedNameAnswers) {
  struct Case {
    std::string owner;
    bool answers;
  };
  // The owner must equal the asked name as a whole, ignoring case; sharing a beginning or an end
  // is not enough. "hub-9.local" without the final dot encodes to the same bytes as the first
  // case.
  const Case cases[] = {{"hub-9.local.", true},    {"HUB-9.Local.", true},
                        {"hub-9.local", true},     {"hub-9.localhost.", false},
                        {"hub-9.local.x.", false}, {"hub-9.", false},
                        {"xhub-9.local.", false},  {"hub-90.local.", false}};
  for (const Case& c : cases) {
    std::vector<ResolvedAddress> addresses;
    // The TXT record in front shows that a record without an address is passed over and does not
    // end the reading.
    const Bytes message = answer(0, {txt(c.owner, "x"), a(c.owner, "10.0.0.1")});
    EXPECT_EQ(addResolvedAddresses(message.data(), message.size(), request(false), 0, addresses),
              c.answers)
        << c.owner;
    EXPECT_EQ(addresses.size(), c.answers ? 1u : 0u);
  }
}

TEST(LiteResolverRecords, LinkLocalAddressesTakeTheArrivalInterfaceAsScope) {
  struct Case {
    const char* address;
    unsigned arrival;
    unsigned scope;
  };
  // Only fe80::/10, that is fe80 to febf, takes the arrival interface as scope; fec0::1 falls just
  // outside and keeps 0. An arrival index of 0 leaves even a link-local address without a scope.
  const Case cases[] = {{"fe80::80b:a1ff:feb1:2fa", 7, 7},
                        {"FE80::1", 3, 3},
                        {"febf::1", 3, 3},  // the last of fe80::/10
                        {"fec0::1", 3, 0},
                        {"fd00::9", 7, 0},
                        {"2001:db8::1", 7, 0},
                        {"fe80::1", 0, 0}};
  for (const Case& c : cases) {
    std::vector<ResolvedAddress> addresses;
    // The A record comes second and is therefore listed first, which puts the IPv6 entry at index
    // 1 in the checks below.
    const Bytes message = answer(0, {aaaa(kTarget, c.address), a(kTarget, "10.0.0.1")});
    ASSERT_TRUE(
        addResolvedAddresses(message.data(), message.size(), request(false), c.arrival, addresses))
        << c.address;
    ASSERT_EQ(addresses.size(), 2u) << c.address;
    EXPECT_EQ(addresses[1].family, AF_INET6) << c.address;
    EXPECT_EQ(reinterpret_cast<const sockaddr_in6*>(&addresses[1].address)->sin6_scope_id, c.scope)
        << c.address;
    EXPECT_EQ(addresses[0].family, AF_INET) << c.address;
  }

  // The same address heard again on another interface stays listed once, with its first scope.
  std::vector<ResolvedAddress> addresses;
  const Bytes message = answer(0, {aaaa(kTarget, "fe80::2")});
  EXPECT_TRUE(addResolvedAddresses(message.data(), message.size(), request(false), 4, addresses));
  // Duplicates are recognized by address without the scope, so interface 5 neither adds an entry
  // nor overwrites scope 4.
  EXPECT_FALSE(addResolvedAddresses(message.data(), message.size(), request(false), 5, addresses));
  ASSERT_EQ(addresses.size(), 1u);
  EXPECT_EQ(reinterpret_cast<const sockaddr_in6*>(&addresses[0].address)->sin6_scope_id, 4u);
}

// Names and TXT strings are read as strict UTF-8: a target that is not UTF-8 text names no host
// to link to, and a TXT string that is not reads as empty, so the hub goes by its port alone
// until it logs in.
TEST(LiteHubRecords, NamesThatAreNotUtf8AreNoText) {
  // In order: a code point just above U+10FFFF, one far above it, the surrogate U+D800, and an
  // overlong form of NUL. Lenient decoders let some of these through.
  const std::string sequences[] = {"\xF4\x90\x80\x80", "\xF7\xBF\xBF\xBF", "\xED\xA0\x80",
                                   "\xC0\x80"};
  for (const std::string& sequence : sequences) {
    SCOPED_TRACE(std::to_string(sequence.size()) + " bytes");
    const std::string target = "hub-" + sequence + ".local.";
    EXPECT_TRUE(hubsIn(answer(7, {srv(kInstance, 18574, target), txt(kInstance, "SN=A"),
                                  a(target, "10.0.0.5")}))
                    .empty());
    // Here the target is good and only the TXT string is bad. The readable "SN=A" at its start is
    // not kept either: the string is dropped as a whole.
    const auto hubs = hubsIn(answer(7, {srv(kInstance, 18574, kTarget),
                                        txt(kInstance, "SN=A" + sequence), a(kTarget, "10.0.0.5")}));
    ASSERT_EQ(hubs.size(), 1u);
    EXPECT_EQ(hubs[0].txt, "");
    EXPECT_EQ(hubs[0].hubAddressText(), ":18574");
  }
}
