#pragma once
// The interface addresses multicast DNS may be used on, read from the system or, in tests,
// from a list given by the caller.
#include <sys/socket.h>

#include <functional>
#include <vector>

struct InterfaceAddress {
  unsigned int flags = 0;      // the interface's IFF_ flags
  sockaddr_storage address{};  // AF_UNSPEC when the entry has no address
};

class NetworkInterfaces {
 public:
  // Fills the list; false when it cannot be read.
  using Reader = std::function<bool(std::vector<InterfaceAddress>&)>;

  // The system's interface addresses, read at every call of read().
  NetworkInterfaces();
  explicit NetworkInterfaces(Reader reader);

  bool read(std::vector<InterfaceAddress>& addresses) const;

  // Up, multicast-capable, neither loopback nor point-to-point, and an IPv4 or IPv6
  // address other than a loopback one.
  static bool carriesMulticastDns(const InterfaceAddress& entry);

 private:
  Reader reader;
};
