#pragma once
// The sockets of one discovery pass or one resolution: the client sockets first, the
// service sockets after them, at most 32 in all. Closed with the set, so every way out of
// a pass closes what it opened.
#include <poll.h>
#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

#include "MdnsQuery.h"
#include "MdnsWire.h"
#include "NetworkInterfaces.h"

class MdnsSocketSet {
 public:
  MdnsSocketSet() = default;
  ~MdnsSocketSet();
  MdnsSocketSet(const MdnsSocketSet&) = delete;
  MdnsSocketSet& operator=(const MdnsSocketSet&) = delete;

  // Each returns the number of sockets it opened; the client sockets come first.
  int openClientSockets(std::uint16_t port, const NetworkInterfaces& interfaces);
  int openServiceSockets();

  // Sends one query on the client sockets only; returns its id.
  std::uint16_t sendQuery(const std::vector<MdnsQueryQuestion>& questions) const;

  // Waits at most `timeout` for any socket to become readable; false when the wait failed.
  // A signal only cuts the wait short.
  bool waitReadable(std::chrono::milliseconds timeout);
  int size() const { return count; }
  int socket(int index) const { return polls[static_cast<std::size_t>(index)].fd; }
  // After waitReadable: whether a read from this socket will not block.
  bool readable(int index) const { return polls[static_cast<std::size_t>(index)].revents != 0; }
  // Receives one datagram from the socket without waiting: its size, or 0 or less when there
  // was none. `arrivalInterface` becomes the index of the interface it came in on, 0 when
  // the system did not say.
  ssize_t receive(int index, std::uint8_t* buffer, std::size_t size,
                  unsigned& arrivalInterface) const;

 private:
  int add(const std::array<int, mdnswire::kMaxSockets>& opened, int added);

  std::array<pollfd, mdnswire::kMaxSockets> polls{};
  int count = 0;
  int clients = 0;
};
