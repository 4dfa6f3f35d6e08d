#pragma once
// A query as the responder received it, and what it did about it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "testbed/mdnsresponder/MdnsQuestion.h"

struct MdnsReceivedQuery {
  std::uint16_t id = 0;
  std::uint16_t flags = 0;
  std::vector<MdnsQuestion> questions;
  // The question section ended in a name or a question that could not be read; questions
  // holds those before it.
  bool malformed = false;
  std::vector<std::uint8_t> bytes;  // the whole datagram

  std::string sourceAddress;  // numeric; an IPv6 link-local one with %<interface>
  std::uint16_t sourcePort = 0;
  std::string interfaceName;  // where it arrived
  int family = 0;             // AF_INET or AF_INET6: how it arrived, and its answers go
  std::chrono::steady_clock::time_point received;

  // Datagrams the responder sent for it, unicast and multicast, and why others failed to go.
  std::size_t answersSent = 0;
  std::vector<std::string> sendErrors;
};
