#include "MdnsSocketSet.h"

#include <unistd.h>

#include <cerrno>

#include "MdnsSockets.h"

MdnsSocketSet::~MdnsSocketSet() {
  for (int index = 0; index < count; ++index) close(socket(index));
}

int MdnsSocketSet::add(const std::array<int, mdnswire::kMaxSockets>& opened, int added) {
  for (int index = 0; index < added; ++index) {
    pollfd& entry = polls[static_cast<std::size_t>(count++)];
    entry.fd = opened[static_cast<std::size_t>(index)];
    entry.events = POLLIN;
  }
  return added;
}

int MdnsSocketSet::openClientSockets(std::uint16_t port, const NetworkInterfaces& interfaces) {
  std::array<int, mdnswire::kMaxSockets> opened{};
  const int added = add(
      opened, open_client_sockets(opened.data(), mdnswire::kMaxSockets - count, port, interfaces));
  clients += added;
  return added;
}

int MdnsSocketSet::openServiceSockets() {
  std::array<int, mdnswire::kMaxSockets> opened{};
  return add(opened, open_service_sockets(opened.data(), mdnswire::kMaxSockets - count));
}

std::uint16_t MdnsSocketSet::sendQuery(const std::vector<MdnsQueryQuestion>& questions) const {
  std::array<int, mdnswire::kMaxSockets> sockets{};
  for (int index = 0; index < clients; ++index)
    sockets[static_cast<std::size_t>(index)] = socket(index);
  return send_mdns_query_to_sockets(questions, sockets.data(), clients);
}

bool MdnsSocketSet::waitReadable(std::chrono::milliseconds timeout) {
  for (int index = 0; index < count; ++index) polls[static_cast<std::size_t>(index)].revents = 0;
  return poll(polls.data(), static_cast<nfds_t>(count), static_cast<int>(timeout.count())) >= 0 ||
         errno == EINTR;
}
