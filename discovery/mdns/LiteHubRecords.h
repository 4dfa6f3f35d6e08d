#pragma once
// What one answer datagram of a discovery pass says about hubs. Records are grouped by
// owner name, ignoring ASCII case: SRV and TXT by instance name, address records by the
// SRV target, so that one datagram can describe several hubs. A datagram with records of
// one instance only is read as one hub whatever its names say, as hubs have always been.
#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

struct LiteFoundHub {
  wxString target;  // the SRV target, with its trailing "."
  std::uint16_t port = 0;
  wxString txt;      // the first string of the TXT record, at most 36 bytes
  wxString address;  // numeric text of the address record chosen

  // The TXT text without a leading "SN=".
  wxString serial() const;
  // "serial:port", the text a hub is known by.
  wxString hubAddressText() const;
};

struct LiteHubDatagram {
  std::size_t records = 0;  // complete records read
  std::vector<LiteFoundHub> hubs;
};

struct LiteAddressRules {
  bool useIpv6Records = true;
  bool useAllHubAddresses = false;
};

// Nothing when the reading of the socket stops at this datagram: shorter than a header,
// an id other than the query's (a query id of 0 accepts any), or a question name that
// cannot be skipped. A hub is listed only with an address and a non-zero port; IPv4
// addresses win over IPv6 ones, the last one wins.
std::optional<LiteHubDatagram> readHubDatagram(const std::uint8_t* message, std::size_t length,
                                               std::uint16_t queryId,
                                               const LiteAddressRules& rules);
