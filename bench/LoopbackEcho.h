#pragma once
// The direct baseline of the relay's latency and rate: a TCP echo on 127.0.0.1 that moves the
// same bytes as one 64-byte OUT then IN over a usbip socket (the 48-byte header with the data
// one way, the bare header the other), with no hub link in between.
//
// One thread accepts and one serves each connection. Main thread for every call.
#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

class LoopbackEcho {
 public:
  struct Result {
    std::size_t roundTrips = 0;
    double seconds = 0;
    std::vector<double> pairMicroseconds;  // one OUT then IN each, of every client
  };

  // Throws std::system_error when it cannot listen.
  LoopbackEcho();
  ~LoopbackEcho();
  LoopbackEcho(const LoopbackEcho&) = delete;
  LoopbackEcho& operator=(const LoopbackEcho&) = delete;

  // `clients` connections at once, each one OUT then IN after the other until `length` is over.
  Result run(std::size_t clients, std::chrono::milliseconds length);

 private:
  void accept();

  unsigned short port = 0;  // before listener, which sets it
  int listener = -1;
  std::thread acceptor;
  std::vector<std::thread> servers;
};
