#pragma once
// A plain TCP client on the loopback interface that checks the simulator from outside: it
// sends bytes as given and reads them as they come. Every wait ends within a bound.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

class LoopbackClient {
 public:
  using Bytes = std::vector<std::uint8_t>;
  enum class End { Orderly, Reset, OtherFailure, NotWithinBound };

  // Bound of every wait that is expected to succeed; generous for sanitizer builds.
  static constexpr std::chrono::seconds kPatience{20};

  // Fails the current test when it cannot connect to 127.0.0.1 at the port.
  explicit LoopbackClient(std::uint16_t port);
  ~LoopbackClient();
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;

  bool sendAll(const Bytes& bytes);
  // Exactly count bytes, or fewer when the stream ends or the bound runs out.
  Bytes read(std::size_t count);
  // One frame, size bytes and body as they came.
  Bytes readFrame();
  // True when no byte arrives within the limit.
  bool quietFor(std::chrono::milliseconds limit);
  // Reads and drops whatever still comes until the stream ends.
  End waitForEnd();
  // Sends the frame over and over without blocking, until the socket takes no more byte. True
  // when that point came within `bound` bytes.
  bool sendUntilBlocked(const Bytes& frame, std::size_t bound);
  void endSending();
  void closeSocket();

 private:
  bool waitReadable(std::chrono::steady_clock::time_point deadline);

  int fd;
};
