#pragma once
// A client of the simulated hub that speaks in whole messages over plain TCP: it frames them
// raw and unpacks what comes, with the test's own framing code rather than the simulator's.
#include <chrono>
#include <cstdint>
#include <string>

#include "LoopbackClient.h"
#include "TestFrames.h"

class HubTestClient {
 public:
  using Bytes = testframes::Bytes;

  explicit HubTestClient(std::uint16_t port) : socket(port) {}

  // MSG_LOGIN as a client builds it.
  static Bytes login(const std::string& clientId, const std::string& hostName,
                     std::uint32_t managerRxBufferSize);

  bool send(const Bytes& message);
  // The next message; empty when none came within LoopbackClient::kPatience.
  Bytes receive();
  bool quietFor(std::chrono::milliseconds limit) { return socket.quietFor(limit); }
  // Login, first ping, the hub's two answers in its default order and the login's end: the
  // login acknowledgement, or empty when the hub did not answer as expected.
  Bytes logIn(const std::string& clientId = "client-7", const std::string& hostName = "bench");

 private:
  LoopbackClient socket;
};
