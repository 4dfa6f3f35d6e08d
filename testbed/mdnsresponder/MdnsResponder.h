#pragma once
// A stand-in for the multicast DNS side of hubs, for a client's discovery and its ".local"
// resolver. It holds UDP port 5353 (with address and port reuse) for IPv4 and IPv6, joined to
// 224.0.0.251 and ff02::fb on the chosen interfaces; records every query it receives; answers
// the discovery question by unicast to the asker and host-name questions by multicast
// (MdnsAnswerer says how), with the misbehaviour that its options ask for. Answers over IPv4
// wait out ipv4AnswerDelay, and their query is recorded once they went.
//
// It joins multicast groups, so it belongs only in a network namespace made for the purpose
// (tests/support/in_network_namespace.sh), never in the machine's own.
//
// One service thread receives and answers; every public call may come from any other thread,
// and every wait for a query is bounded by the caller's limit.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testbed/hubsim/SimFd.h"
#include "testbed/mdnsresponder/MdnsAnswerer.h"
#include "testbed/mdnsresponder/MdnsReceivedQuery.h"
#include "testbed/mdnsresponder/MdnsResponderOptions.h"
#include "testbed/mdnsresponder/MdnsSocket.h"

class MdnsResponder {
 public:
  // Throws std::invalid_argument for options that MdnsAnswerer refuses or an interface that
  // does not exist, and std::system_error when it joins no group anywhere.
  explicit MdnsResponder(const MdnsResponderOptions& options);
  ~MdnsResponder();
  MdnsResponder(const MdnsResponder&) = delete;
  MdnsResponder& operator=(const MdnsResponder&) = delete;

  // Where it joined a group, by interface name, in the system's order.
  std::vector<std::string> interfaces() const { return joinedInterfaces; }

  // The oldest query that no earlier call took, waiting up to limit for one. A query shows up
  // once its answers have been sent, so its answersSent is final.
  std::optional<MdnsReceivedQuery> nextQuery(std::chrono::milliseconds limit);
  // Every query recorded so far, taken or not, in the order their answers went.
  std::vector<MdnsReceivedQuery> queries() const;

 private:
  // A query whose answers go out later.
  struct DelayedQuery {
    std::size_t socket;
    MdnsDatagram datagram;
    MdnsReceivedQuery query;
    std::chrono::steady_clock::time_point due;
  };

  void serve();
  void handle(std::size_t socket, const MdnsDatagram& datagram);
  void answer(std::size_t socket, const MdnsDatagram& datagram, MdnsReceivedQuery query);
  // Sends the answers that fell due; returns the poll timeout until the next, -1 for none.
  int answerDueQueries();

  const MdnsAnswerer answerer;
  const std::chrono::milliseconds ipv4AnswerDelay;
  std::deque<DelayedQuery> delayed;  // the service thread's, in the order they fall due
  std::vector<MdnsSocket> sockets;
  std::vector<std::string> joinedInterfaces;
  SimFd wakeup;  // eventfd that ends the service thread's poll

  mutable std::mutex mutex;
  std::condition_variable recorded;
  std::vector<MdnsReceivedQuery> received;
  std::size_t taken = 0;

  std::thread service;
};
