#pragma once
// What a responder sends for a query, as datagrams; it holds no sockets.
//
// The discovery question (a PTR or ANY question for _remoxa._tcp.local) is answered as RFC 6762
// answers a legacy unicast query, which goes back to the asker's address and port: the id and
// the question repeated, class IN without the cache-flush bit, time to live 10 s. The PTR
// records go in the answer section; each hub's SRV, TXT, A and AAAA records follow in the
// additional section.
//
// A, AAAA and ANY questions for a hub's <host>.local get a multicast answer with id 0, no
// questions, and the address records asked for in the answer section, class IN with the
// cache-flush bit, time to live 120 s.
//
// Answers go out in the query's address family; with noARecordsOverIpv6 those over IPv6 carry
// no A record.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "testbed/mdnsresponder/MdnsReceivedQuery.h"
#include "testbed/mdnsresponder/MdnsResponderOptions.h"
#include "testbed/mdnsresponder/MdnsWriter.h"

class MdnsAnswerer {
 public:
  using Datagram = std::vector<std::uint8_t>;

  // Throws std::invalid_argument for options that no answer could carry: names that are not
  // one label of 1 to 63 bytes (host names also without dots), a serial over 252 bytes, an
  // address that does not read as one of its family, answersPerQuery out of its range, a
  // negative ipv4AnswerDelay.
  explicit MdnsAnswerer(MdnsResponderOptions options);

  // For the asker's address and port; none when no question is the discovery question.
  std::vector<Datagram> unicastAnswers(const MdnsReceivedQuery& query) const;
  // For the multicast group; empty when no question asks for a hub's address.
  Datagram multicastAnswer(const MdnsReceivedQuery& query) const;

 private:
  Datagram discoveryAnswer(std::uint16_t id, const MdnsQuestion& asked, std::size_t firstHub,
                           std::size_t hubCount, bool ipv4) const;
  bool carriesARecords(const MdnsReceivedQuery& query) const;
  void writeAddresses(MdnsWriter& writer, MdnsWriter::Section section, const MdnsHub& hub,
                      std::uint16_t recordClass, std::uint32_t ttl, bool ipv4, bool ipv6) const;
  std::vector<std::array<std::uint8_t, 4>> ipv4Of(const MdnsHub& hub) const;
  std::vector<std::array<std::uint8_t, 16>> ipv6Of(const MdnsHub& hub) const;

  const MdnsResponderOptions options;
};
