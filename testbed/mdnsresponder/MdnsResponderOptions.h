#pragma once
// What a responder announces and how it misbehaves. The knobs that change address records
// apply to every answer; the others only to the answers to the discovery question.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "testbed/mdnsresponder/MdnsHub.h"

struct MdnsResponderOptions {
  static constexpr std::size_t kMaxAnswersPerQuery = 1000;

  std::vector<MdnsHub> hubs;
  // Empty: every interface that is up and multicast-capable, loopback excepted. Both ends of
  // a veth pair in one namespace see every multicast datagram, so a responder on both records
  // and answers each query twice; one named end gets one copy.
  std::string interfaceName;

  // The discovery answers carry the query id plus one.
  bool wrongId = false;
  // Queries are recorded and nothing is sent.
  bool noAnswer = false;
  // Address records: only the hub-internal 169.254.100.100 and 192.168.210.1, no AAAA.
  bool internalAddressesOnly = false;
  // Address records: only the AAAA ones.
  bool ipv6Only = false;
  bool srvPortZero = false;
  // Answers sent over IPv6 carry no A record, those over IPv4 both kinds: Avahi's defaults
  // (publish-a-on-ipv6=no, publish-aaaa-on-ipv4=yes).
  bool noARecordsOverIpv6 = false;
  // Answers sent over IPv4 go out this long after their query came in, so that those sent
  // over IPv6 arrive first; 0: at once.
  std::chrono::milliseconds ipv4AnswerDelay{0};
  // Hubs per discovery answer datagram, in order, the last datagram holding what is left;
  // 0: all of them in one.
  std::size_t hubsPerDatagram = 1;
  // Non-empty: these bytes go back instead of the discovery answer, whether or not there are
  // hubs, their first two (or only) bytes replaced by the answer id so that a client reads past
  // its id check.
  std::vector<std::uint8_t> malformedAnswer;
  // Every discovery answer datagram is sent this often, 1 to kMaxAnswersPerQuery times.
  std::size_t answersPerQuery = 1;
};
