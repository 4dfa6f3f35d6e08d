/*
 * Turns a host and port into socket addresses by one of two ways, chosen by the name's ending, and
 * turns an address back into text. The multicast way runs a replaceable function kept under a
 * mutex; the system way wraps getaddrinfo and copies its list into values the caller owns.
 */
#include "AddressResolution.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <wx/log.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/Utf8Text.h"

namespace {

std::mutex resolverMutex;
LocalNameResolver localResolver;

// Tests only the length, six pairs and five colons making 17, and the colon positions, not the
// other characters.
bool looksLikeHardwareAddress(const wxString& host) {
  if (host.length() != 17) return false;
  for (size_t colon : {2u, 5u, 8u, 11u, 14u}) {
    if (host[colon] != ':') return false;
  }
  return true;
}

}  // namespace

void setLocalNameResolver(LocalNameResolver resolver) {
  std::lock_guard<std::mutex> lock(resolverMutex);
  localResolver = std::move(resolver);
}

Resolution resolveHubAddress(const wxString& host, const wxString& port, bool useAllAddresses) {
  Resolution resolution;
  // The final dot matters: "hub.local" goes to the system's resolver.
  if (host.Lower().EndsWith(".local.")) {
    LocalNameResolver resolver;
    {
      // Copied under the lock but called outside it, so a slow lookup does not hold up
      // setLocalNameResolver or other lookups.
      std::lock_guard<std::mutex> lock(resolverMutex);
      resolver = localResolver;
    }
    // Calling an empty std::function would throw. No addresses with an empty error is therefore a
    // possible result that callers must expect.
    if (resolver) resolution.addresses = resolver(host, port, useAllAddresses);
    return resolution;
  }
  return resolveBySystem(host, port);
}

Resolution resolveBySystem(const wxString& host, const wxString& port) {
  Resolution resolution;
  if (looksLikeHardwareAddress(host)) {
    wxLogMessage("Looking up server by MAC not yet supported on this platform");
    resolution.error = "MAC error";
    return resolution;
  }
  // Its encoding would be empty, which the resolver may take for a name of its own.
  if (!isUnicodeText(host) || !isUnicodeText(port)) {
    resolution.error = "The host name holds a character that has no UTF-8 form";
    return resolution;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  // AI_NUMERICSERV makes a service name such as "http" fail instead of being looked up.
  hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
  addrinfo* list = nullptr;
  const int result = getaddrinfo(host.utf8_str(), port.utf8_str(), &hints, &list);
  if (result != 0) {
    resolution.error = textFromUtf8OrEmpty(gai_strerror(result));
    return resolution;
  }
  for (const addrinfo* entry = list; entry; entry = entry->ai_next) {
    ResolvedAddress address;
    address.family = entry->ai_family;
    address.socketType = entry->ai_socktype;
    address.protocol = entry->ai_protocol;
    // Bounds the copy by the size of the destination.
    address.length = std::min<socklen_t>(entry->ai_addrlen, sizeof address.address);
    std::memcpy(&address.address, entry->ai_addr, address.length);
    resolution.addresses.push_back(address);
  }
  freeaddrinfo(list);
  return resolution;
}

wxString numericAddress(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = {};
  const void* raw = nullptr;
  if (address.ss_family == AF_INET) {
    raw = &reinterpret_cast<const sockaddr_in*>(&address)->sin_addr;
  } else if (address.ss_family == AF_INET6) {
    raw = &reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr;
  }
  // A family other than IPv4 or IPv6, as in a zeroed address, leaves raw null and gives an empty
  // text.
  if (!raw || !inet_ntop(address.ss_family, raw, text, sizeof text)) return wxString();
  return textFromUtf8OrEmpty(text);
}
