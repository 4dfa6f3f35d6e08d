// Feeds arbitrary bytes, as one received multicast DNS datagram, to everything that reads
// one: nothing a sender on the network puts in a datagram may crash, hang or make a reader
// step outside it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "discovery/mdns/LiteHubRecords.h"
#include "discovery/mdns/LiteResolverRecords.h"
#include "discovery/mdns/MdnsNames.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (std::uint16_t queryId : {0, 0x1234}) {
    (void)readHubDatagram(data, size, queryId, LiteAddressRules{true, true});
  }
  LiteResolveRequest request;
  request.name = "hub-9.local.";
  request.port = 18574;
  request.useAllAddresses = true;
  std::vector<ResolvedAddress> addresses;
  (void)addResolvedAddresses(data, size, request, 0, addresses);
  // Names may start anywhere, as SRV targets do inside record data.
  for (std::size_t start = 0; start < size && start < 512; ++start) {
    char buffer[256];
    std::size_t offset = start;
    (void)extractDnsName(data, size, offset, buffer, sizeof buffer);
    offset = start;
    (void)skipDnsName(data, size, offset);
  }
  return 0;
}
