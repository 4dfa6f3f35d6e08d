#pragma once
// A stand-in for a hub on the loopback interface. It takes one client connection at a time
// (a new connection replaces the current one), records every message the client sends, and
// sends whatever a test hands it, framed as a hub frames its messages.
//
// One service thread accepts and reads; every public call may come from any other thread.
// Every wait for the client is bounded by the caller's limit; only a send may block, for as
// long as the client does not read.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testbed/hubsim/SimFd.h"
#include "testbed/hubsim/SimFrameReader.h"
#include "testbed/hubsim/SimMessage.h"

class HubSimulator {
 public:
  struct Options {
    std::uint16_t port = 0;  // 0: any free port, see port()
    std::uint32_t compressionLimit = 384;
    std::uint32_t maxMessageSize = 0x900000;
  };

  HubSimulator();
  // Throws std::system_error when it cannot listen on 127.0.0.1 at the port.
  explicit HubSimulator(Options options);
  ~HubSimulator();
  HubSimulator(const HubSimulator&) = delete;
  HubSimulator& operator=(const HubSimulator&) = delete;

  std::uint16_t port() const { return boundPort; }

  // True once a client is connected.
  bool waitForClient(std::chrono::milliseconds limit);

  // Both send on the calling thread and block until the client's side has taken every byte;
  // false when there is no client or the connection failed.
  bool sendMessage(const std::vector<std::uint8_t>& message);
  // Anything at all, unframed: for bad and half frames.
  bool sendRawBytes(const std::vector<std::uint8_t>& bytes);

  // The oldest message of that type that no earlier call took, waiting up to limit for one.
  std::optional<SimMessage> expectMessage(std::uint8_t type, std::chrono::milliseconds limit);
  // The same for a message of any type.
  std::optional<SimMessage> nextMessage(std::chrono::milliseconds limit);
  // Every message recorded so far, taken or not, in arrival order.
  std::vector<SimMessage> received() const;
  // Why each bad frame was rejected, in order. A bad frame ends its connection: the
  // simulator drops the client, since the position in the stream is lost.
  std::vector<std::string> frameErrors() const;

  // Resets the client connection (the client sees a reset, not an orderly end).
  void closeAbruptly();
  // From now on no byte is taken off the client's socket, so the client's sends block once
  // the socket buffers are full. The end of the client's stream then goes unnoticed too.
  void stopReading();
  // True once the client has ended its side of the connection or the connection is gone.
  bool clientClosed(std::chrono::milliseconds limit);

 private:
  void serve();
  void acceptClient();
  void readFrom(const std::shared_ptr<SimFd>& socket);
  void dropClientLocked();
  void wakeService();
  template <class Predicate>
  std::optional<SimMessage> takeFirst(std::chrono::milliseconds limit, Predicate matches);

  const Options options;
  SimFd listener;
  SimFd wakeup;  // eventfd that interrupts the service thread's poll
  std::uint16_t boundPort = 0;

  mutable std::mutex mutex;
  std::condition_variable changed;
  std::shared_ptr<SimFd> client;
  bool clientEnded = false;
  bool reading = true;
  bool stopping = false;
  std::vector<SimMessage> messages;
  std::vector<bool> taken;
  std::vector<std::string> errors;
  SimFrameReader frames;
  std::vector<std::uint8_t> chunk;

  // Keeps the frames of concurrent senders from interleaving.
  std::mutex sendMutex;

  std::thread service;
};
