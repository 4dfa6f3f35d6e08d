#pragma once
// Name resolution for the TCP transport: ".local." names go to the multicast DNS resolver,
// every other name to the system's resolver. The multicast resolver is installed by hub
// discovery; until then ".local." names resolve to nothing.
#include <functional>
#include <sys/socket.h>
#include <vector>
#include <wx/string.h>

struct ResolvedAddress {
  int family = 0;
  int socketType = 0;
  int protocol = 0;
  sockaddr_storage address{};
  socklen_t length = 0;
};

using LocalNameResolver =
    std::function<std::vector<ResolvedAddress>(const wxString& host, const wxString& port, bool useAllAddresses)>;

// Any thread; the resolver is called on connect threads.
void setLocalNameResolver(LocalNameResolver resolver);

struct Resolution {
  std::vector<ResolvedAddress> addresses;
  wxString error;  // empty on success: "MAC error" or the resolver's own text
};

// Host names ending in ".local." (any letter case) go to the multicast resolver, all
// others to resolveBySystem.
Resolution resolveHubAddress(const wxString& host, const wxString& port, bool useAllAddresses);

// The system's resolver for TCP with a numeric port; a hardware address
// ("aa:bb:cc:dd:ee:ff") is refused without a lookup.
Resolution resolveBySystem(const wxString& host, const wxString& port);

// The numeric text of an address, without port; empty when it has none.
wxString numericAddress(const sockaddr_storage& address);
