#pragma once
// Opening multicast DNS sockets and sending queries on them. No state is kept between
// calls; every caller owns its sockets.
#include <cstdint>
#include <vector>

#include "MdnsQuery.h"
#include "NetworkInterfaces.h"

// One socket per interface address that carries multicast DNS, at most `capacity`, bound to
// the port (0: chosen by the system) and joined to the group of its family; non-blocking.
// Returns the number opened into `sockets`.
int open_client_sockets(int* sockets, int capacity, std::uint16_t port,
                        const NetworkInterfaces& interfaces);

// An IPv4 and, with room for it, an IPv6 socket bound to the wildcard address and port
// 5353; returns the number opened (0 to 2).
int open_service_sockets(int* sockets, int capacity);

// Sends one query holding all the questions on every socket and returns its id. A socket
// not bound to 5353 asks for unicast answers, which come back to it alone.
std::uint16_t send_mdns_query_to_sockets(const std::vector<MdnsQueryQuestion>& questions,
                                         const int* sockets, int count);
