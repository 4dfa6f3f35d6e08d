#pragma once
// USB traffic through the whole relay, driven from the controller stand-in as the kernel
// would drive it: workers that each keep one bulk OUT then IN of `size` bytes outstanding on a
// port whose device loops bulk OUT 0x02 back to bulk IN 0x81, so that `workers` per port are
// as many requests in flight. Runs from start() until stop(). Main thread for both calls.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testbed/vhcisim/VhciSimulator.h"

class UrbLoad {
 public:
  enum class Data { Random, Compressible };
  struct Options {
    std::vector<unsigned> ports;
    std::size_t workersPerPort = 1;
    std::size_t size = 64;
    Data data = Data::Random;
  };
  struct Result {
    std::size_t urbs = 0;
    std::size_t payloadBytes = 0;  // both ways
    std::size_t failures = 0;
    double seconds = 0;
    std::vector<double> pairMicroseconds;  // one OUT then IN each
    std::string firstFailure;
  };

  explicit UrbLoad(VhciSimulator& controller);
  ~UrbLoad();
  UrbLoad(const UrbLoad&) = delete;
  UrbLoad& operator=(const UrbLoad&) = delete;

  void start(const Options& options);
  Result stop();
  // start, `length`, stop.
  Result run(const Options& options, std::chrono::milliseconds length);

 private:
  void work(unsigned port, std::vector<std::uint8_t> data);

  VhciSimulator& controller;
  std::atomic<bool> stopping{false};
  std::chrono::steady_clock::time_point started;
  std::vector<std::thread> workers;
  std::mutex merge;
  Result result;
};

// Round trips of GET_STATUS on endpoint 0 of the port's device, one after the other, in
// microseconds; fewer when one failed.
std::vector<double> controlRoundTrips(VhciSimulator& controller, unsigned port, std::size_t count);
