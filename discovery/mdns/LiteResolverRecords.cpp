/*
 * Picks out of one DNS message the addresses that belong to an asked host name and merges them
 * into the caller's list. The questions are skipped, then each record passes through filters for
 * type, name, duplicates and hub-internal addresses before it is inserted. The list is carried
 * from datagram to datagram, so duplicates are caught across all those given the same list.
 */
#include "LiteResolverRecords.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>

#include <cstring>

#include "MdnsNames.h"
#include "MdnsRecords.h"
#include "MdnsWire.h"

namespace {

constexpr std::size_t kResolvedNameBuffer = 128;

std::string withoutTrailingDot(std::string name) {
  if (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

// Compares the lengths first, then the letters without regard to case. strncasecmp stops at a NUL,
// so two names that differ only after one would pass as equal; an owner containing a NUL is
// therefore refused.
bool sameName(const std::string& asked, const MdnsRecord& record) {
  char buffer[kResolvedNameBuffer];
  // A local copy, because extractDnsName moves the offset it is given and the record is const.
  std::size_t offset = record.nameOffset;
  const std::size_t size =
      extractDnsName(record.message, record.length, offset, buffer, sizeof buffer);
  const std::string owner = withoutTrailingDot(std::string(buffer, size));
  const std::string wanted = withoutTrailingDot(asked);
  return owner.size() == wanted.size() &&
         strncasecmp(owner.data(), wanted.data(), owner.size()) == 0 &&
         owner.find('\0') == std::string::npos;
}

// Expects the data length to have been checked already, as it copies 4 or 16 bytes by type alone.
// The address bytes are in network order on the wire and are copied as they are; only the port
// needs htons.
ResolvedAddress entryFor(const MdnsRecord& record, std::uint16_t port, unsigned arrivalInterface) {
  ResolvedAddress entry;
  entry.family = record.type == mdnswire::kTypeA ? AF_INET : AF_INET6;
  entry.socketType = SOCK_STREAM;
  entry.protocol = IPPROTO_TCP;
  const std::uint8_t* data = record.message + record.dataOffset;
  if (entry.family == AF_INET) {
    auto* ip4 = reinterpret_cast<sockaddr_in*>(&entry.address);
    ip4->sin_family = AF_INET;
    ip4->sin_port = htons(port);
    std::memcpy(&ip4->sin_addr, data, 4);
    entry.length = sizeof(sockaddr_in);
  } else {
    auto* ip6 = reinterpret_cast<sockaddr_in6*>(&entry.address);
    ip6->sin6_family = AF_INET6;
    ip6->sin6_port = htons(port);
    std::memcpy(&ip6->sin6_addr, data, 16);
    if (IN6_IS_ADDR_LINKLOCAL(&ip6->sin6_addr)) ip6->sin6_scope_id = arrivalInterface;
    entry.length = sizeof(sockaddr_in6);
  }
  return entry;
}

// Port and scope are not compared: a link-local address heard on two interfaces keeps the entry,
// and so the scope, of the first.
bool sameAddress(const ResolvedAddress& a, const ResolvedAddress& b) {
  if (a.family != b.family) return false;
  if (a.family == AF_INET) {
    return reinterpret_cast<const sockaddr_in*>(&a.address)->sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in*>(&b.address)->sin_addr.s_addr;
  }
  return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(&a.address)->sin6_addr,
                     &reinterpret_cast<const sockaddr_in6*>(&b.address)->sin6_addr,
                     sizeof(in6_addr)) == 0;
}

// Questions end at an unreadable name or at a class neither IN nor ANY; the answers are
// read from there.
std::size_t skipQuestions(const std::uint8_t* message, std::size_t length, std::uint16_t count) {
  std::size_t offset = mdnswire::kHeaderSize;
  for (std::uint16_t question = 0; question < count; ++question) {
    // skipDnsName leaves the offset at or before the end when it succeeds, so the subtraction
    // cannot wrap. When it fails the offset is unchanged and still stands at that question.
    if (!skipDnsName(message, length, offset) || length - offset < mdnswire::kQuestionFields) break;
    // The class is the second of the two 16-bit fields. Its top bit is masked off because
    // multicast DNS uses it in questions to ask for a unicast reply.
    const std::uint16_t questionClass = mdnswire::read16(message + offset + 2) & 0x7FFF;
    offset += mdnswire::kQuestionFields;
    if (questionClass != mdnswire::kClassIn && questionClass != mdnswire::kClassAny) break;
  }
  return offset;
}

// Adds the record's address when it answers the request; returns whether it did.
bool addRecord(const MdnsRecord& record, const LiteResolveRequest& request,
               unsigned arrivalInterface, std::vector<ResolvedAddress>& addresses) {
  const bool ip4 = record.type == mdnswire::kTypeA && record.dataLength == 4;
  const bool ip6 =
      record.type == mdnswire::kTypeAaaa && record.dataLength == 16 && request.useIpv6Records;
  if ((!ip4 && !ip6) || !sameName(request.name, record)) return false;
  const ResolvedAddress entry = entryFor(record, request.port, arrivalInterface);
  // A repeated answer counts as not added, so a datagram that brings only known addresses makes
  // the whole call return false.
  for (const ResolvedAddress& known : addresses) {
    if (sameAddress(known, entry)) return false;
  }
  const bool internal =
      ip4 && mdnswire::isHubInternal(reinterpret_cast<const std::uint8_t*>(
                 &reinterpret_cast<const sockaddr_in*>(&entry.address)->sin_addr));
  if (internal && !request.useAllAddresses) return false;
  // X, then an internal address, then Y end up as Y, X, internal.
  addresses.insert(internal ? addresses.end() : addresses.begin(), entry);
  return true;
}

}  // namespace

bool addResolvedAddresses(const std::uint8_t* message, std::size_t length,
                          const LiteResolveRequest& request, unsigned arrivalInterface,
                          std::vector<ResolvedAddress>& addresses) {
  MdnsHeader header;
  if (!readMdnsHeader(message, length, header)) return false;
  bool added = false;
  const std::size_t answers = skipQuestions(message, length, header.questions);
  parseResponseSections(message, length, answers, header, [&](const MdnsRecord& record) {
    // addRecord stands before the "||" so that it runs for every record; the other way round, the
    // first success would stop later ones from being added.
    added = addRecord(record, request, arrivalInterface, addresses) || added;
    return true;
  });
  return added;
}
