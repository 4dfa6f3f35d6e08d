/*
 * Turns a received query and the configured options into reply datagrams, without keeping state
 * between calls. The constructor checks the options once, and the const methods rely on that
 * check. A discovery question is answered by splitting the hubs into ranges, building one message
 * for each and repeating the set; host name questions lead to one message covering the hubs asked
 * about. Both paths write address records through the same helper, which applies the options that
 * replace or drop addresses.
 */
#include "testbed/mdnsresponder/MdnsAnswerer.h"

#include <arpa/inet.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "testbed/mdnsresponder/MdnsConstants.h"

namespace {

// RFC 6762 caps the time to live of answers to legacy unicast queries at 10 s.
constexpr std::uint32_t kLegacyUnicastTtl = 10;
constexpr std::uint32_t kHostTtl = 120;
// A TXT character string has a one-byte length, so it holds at most 255 bytes, and the "SN="
// prefix takes 3 of them.
constexpr std::size_t kMaxSerialLength = 255 - 3;

const MdnsWriter::Name kServiceName{"_remoxa", "_tcp", "local"};

MdnsWriter::Name instanceNameOf(const MdnsHub& hub) {
  return {hub.instanceName, "_remoxa", "_tcp", "local"};
}

MdnsWriter::Name hostNameOf(const MdnsHub& hub) { return {hub.hostName, "local"}; }

// Size must be the byte length of Family's binary address, 4 for AF_INET and 16 for AF_INET6,
// because inet_pton writes that many bytes into the array whatever its size.
template <int Family, std::size_t Size>
std::array<std::uint8_t, Size> parsedAddress(const std::string& text) {
  std::array<std::uint8_t, Size> address{};
  if (inet_pton(Family, text.c_str(), address.data()) != 1) {
    throw std::invalid_argument("not an IPv" + std::string(Family == AF_INET ? "4" : "6") +
                                " address: \"" + text + "\"");
  }
  return address;
}

// Instance names may hold dots because a name is passed to the writer as separate labels, so a dot
// inside one is plain data and does not split it.
void requireLabel(const std::string& label, bool dotAllowed) {
  if (label.empty() || label.size() > mdns::kMaxLabelLength ||
      (!dotAllowed && label.find('.') != std::string::npos)) {
    throw std::invalid_argument("not a name label: \"" + label + "\"");
  }
}

bool asksForService(const MdnsQuestion& question) {
  return question.internetClass() && question.names(kServiceName) &&
         (question.type == mdns::kTypePtr || question.type == mdns::kTypeAny);
}

}  // namespace

// The checks read the member, since the parameter has already been moved from. The addresses are
// parsed here only for the exception; the results are dropped and the text is parsed again for
// each answer, when it can no longer fail because options is const.
MdnsAnswerer::MdnsAnswerer(MdnsResponderOptions chosen) : options(std::move(chosen)) {
  for (const auto& hub : options.hubs) {
    requireLabel(hub.instanceName, true);
    requireLabel(hub.hostName, false);
    if (hub.serial.size() > kMaxSerialLength) throw std::invalid_argument("serial too long");
    for (const auto& address : hub.ipv4Addresses) parsedAddress<AF_INET, 4>(address);
    for (const auto& address : hub.ipv6Addresses) parsedAddress<AF_INET6, 16>(address);
  }
  if (options.answersPerQuery < 1 ||
      options.answersPerQuery > MdnsResponderOptions::kMaxAnswersPerQuery) {
    throw std::invalid_argument("answersPerQuery out of range: " +
                                std::to_string(options.answersPerQuery));
  }
  if (options.ipv4AnswerDelay.count() < 0) throw std::invalid_argument("negative ipv4AnswerDelay");
}

std::vector<MdnsAnswerer::Datagram> MdnsAnswerer::unicastAnswers(
    const MdnsReceivedQuery& query) const {
  // Points into the query's own list, which outlives this call. Only the first discovery question
  // is answered; later ones add nothing.
  const MdnsQuestion* asked = nullptr;
  for (const auto& question : query.questions) {
    if (asksForService(question)) {
      asked = &question;
      break;
    }
  }
  if (options.noAnswer || asked == nullptr) return {};
  // The sum is an int, so the cast wraps it: id 65535 becomes 0.
  const auto id = static_cast<std::uint16_t>(options.wrongId ? query.id + 1 : query.id);
  std::vector<Datagram> once;
  if (!options.malformedAnswer.empty()) {
    // The configured bytes replace the whole answer, whatever hubs exist, but still start with the
    // reply id in network order: id 0x1234 gives 0x12, 0x34. A single byte has room for the high
    // half only.
    Datagram garbage = options.malformedAnswer;
    garbage[0] = static_cast<std::uint8_t>(id >> 8);
    if (garbage.size() > 1) garbage[1] = static_cast<std::uint8_t>(id);
    once.push_back(std::move(garbage));
  } else {
    const std::size_t hubs = options.hubs.size();
    // Zero means all hubs in one datagram. With no hubs the step is zero too, but the loop then
    // never starts. Five hubs at two per datagram give ranges starting at 0, 2 and 4 with 2, 2 and
    // 1 hubs.
    const std::size_t perDatagram = options.hubsPerDatagram == 0 ? hubs : options.hubsPerDatagram;
    for (std::size_t first = 0; first < hubs; first += perDatagram) {
      once.push_back(discoveryAnswer(id, *asked, first, std::min(perDatagram, hubs - first),
                                     carriesARecords(query)));
    }
  }
  // The set is repeated as a whole, so datagrams a and b sent twice go out as a, b, a, b.
  std::vector<Datagram> all;
  for (std::size_t copy = 0; copy < options.answersPerQuery; ++copy) {
    all.insert(all.end(), once.begin(), once.end());
  }
  return all;
}

MdnsAnswerer::Datagram MdnsAnswerer::discoveryAnswer(std::uint16_t id, const MdnsQuestion& asked,
                                                     std::size_t firstHub, std::size_t hubCount,
                                                     bool ipv4) const {
  using Section = MdnsWriter::Section;
  const auto first = options.hubs.begin() + static_cast<std::ptrdiff_t>(firstHub);
  const auto last = first + static_cast<std::ptrdiff_t>(hubCount);
  MdnsWriter writer(id, mdns::kAuthoritativeAnswerFlags);
  writer.question(asked.labels, asked.type, asked.questionClass);
  // A DNS message holds its whole answer section before the additional one, so the PTR records of
  // the range need a loop of their own ahead of the other records.
  for (auto hub = first; hub != last; ++hub) {
    writer.beginRecord(Section::Answer, kServiceName, mdns::kTypePtr, mdns::kClassIn,
                       kLegacyUnicastTtl);
    writer.name(instanceNameOf(*hub));
    writer.endRecord();
  }
  for (auto hub = first; hub != last; ++hub) {
    writer.beginRecord(Section::Additional, instanceNameOf(*hub), mdns::kTypeSrv, mdns::kClassIn,
                       kLegacyUnicastTtl);
    writer.u16(0);  // priority
    writer.u16(0);  // weight
    writer.u16(options.srvPortZero ? 0 : hub->port);
    writer.name(hostNameOf(*hub));
    writer.endRecord();
    writer.beginRecord(Section::Additional, instanceNameOf(*hub), mdns::kTypeTxt, mdns::kClassIn,
                       kLegacyUnicastTtl);
    writer.characterString("SN=" + hub->serial);
    writer.endRecord();
    writeAddresses(writer, Section::Additional, *hub, mdns::kClassIn, kLegacyUnicastTtl, ipv4,
                   true);
  }
  return writer.message();
}

MdnsAnswerer::Datagram MdnsAnswerer::multicastAnswer(const MdnsReceivedQuery& query) const {
  if (options.noAnswer) return {};
  MdnsWriter writer(0, mdns::kAuthoritativeAnswerFlags);
  for (const auto& hub : options.hubs) {
    // The flags gather what all questions want for this hub, so an A and an AAAA question, or a
    // repeated one, still yield each address once. ANY sets both.
    bool ipv4 = false;
    bool ipv6 = false;
    for (const auto& question : query.questions) {
      if (!question.internetClass() || !question.names(hostNameOf(hub))) continue;
      ipv4 = ipv4 || question.type == mdns::kTypeA || question.type == mdns::kTypeAny;
      ipv6 = ipv6 || question.type == mdns::kTypeAaaa || question.type == mdns::kTypeAny;
    }
    writeAddresses(writer, MdnsWriter::Section::Answer, hub, mdns::kClassIn | mdns::kClassTopBit,
                   kHostTtl, ipv4 && carriesARecords(query), ipv6);
  }
  // The count can be zero even for a matching question, for example when the options leave the hub
  // no address of that type; an empty datagram then stands for no answer.
  return writer.recordCount() == 0 ? Datagram{} : writer.message();
}

bool MdnsAnswerer::carriesARecords(const MdnsReceivedQuery& query) const {
  return !(options.noARecordsOverIpv6 && query.family == AF_INET6);
}

void MdnsAnswerer::writeAddresses(MdnsWriter& writer, MdnsWriter::Section section,
                                  const MdnsHub& hub, std::uint16_t recordClass, std::uint32_t ttl,
                                  bool ipv4, bool ipv6) const {
  if (ipv4) {
    for (const auto& address : ipv4Of(hub)) {
      writer.beginRecord(section, hostNameOf(hub), mdns::kTypeA, recordClass, ttl);
      writer.bytes({address.begin(), address.end()});
      writer.endRecord();
    }
  }
  if (ipv6) {
    for (const auto& address : ipv6Of(hub)) {
      writer.beginRecord(section, hostNameOf(hub), mdns::kTypeAaaa, recordClass, ttl);
      writer.bytes({address.begin(), address.end()});
      writer.endRecord();
    }
  }
}

std::vector<std::array<std::uint8_t, 4>> MdnsAnswerer::ipv4Of(const MdnsHub& hub) const {
  // ipv6Only wins over internalAddressesOnly. The latter swaps the hub's own addresses for a fixed
  // link-local and a fixed private one, and ipv6Of then returns none.
  if (options.ipv6Only) return {};
  if (options.internalAddressesOnly) return {{169, 254, 100, 100}, {192, 168, 210, 1}};
  std::vector<std::array<std::uint8_t, 4>> addresses;
  for (const auto& text : hub.ipv4Addresses) addresses.push_back(parsedAddress<AF_INET, 4>(text));
  return addresses;
}

std::vector<std::array<std::uint8_t, 16>> MdnsAnswerer::ipv6Of(const MdnsHub& hub) const {
  if (options.internalAddressesOnly) return {};
  std::vector<std::array<std::uint8_t, 16>> addresses;
  for (const auto& text : hub.ipv6Addresses) {
    addresses.push_back(parsedAddress<AF_INET6, 16>(text));
  }
  return addresses;
}
