#pragma once
// Resolution of host names ending in ".local." by asking the local network with multicast
// DNS, for the TCP transport (installed by LiteLookupService with setLocalNameResolver).
#include <wx/string.h>

#include <vector>

#include "hub/AddressResolution.h"

// Any thread; blocks at least one resolve step and at most lookupTimeout + 1 of them (see
// LiteLookupSettings), and returns every address that arrived until then. Newest addresses
// first, the hub-internal ones last and only with useAllAddresses; a link-local IPv6 address
// scoped to the interface its answer came in on; empty when nothing answered.
std::vector<ResolvedAddress> resolveLocalName(const wxString& host, const wxString& port,
                                              bool useAllAddresses);
