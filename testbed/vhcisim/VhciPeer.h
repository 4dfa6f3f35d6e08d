#pragma once
// The usbip side of one attached port, as the kernel's vhci drives a device's socket: it
// numbers and sends the requests that a workload makes, matches every reply to its request
// and checks it as the kernel does. A reply the kernel could not take (an unknown sequence
// number, more data than asked for, IN data for an OUT request, another ISO packet count,
// ISO lengths that do not add up to the actual length) is fatal: the peer reports it through
// onFatal and ends the connection, as does the end of the device's stream through onEnd.
//
// A reader thread takes every byte off the socket and calls onFatal or onEnd (at most one of
// them, once); they must not join this peer. Every other call may come from any thread and
// waits no longer than its deadline. The socket is shared with the process that attached
// it, so its flags are left alone: every send is MSG_DONTWAIT with a bounded poll.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testbed/hubsim/SimFd.h"
#include "testbed/vhcisim/VhciTransfer.h"

class VhciPeer {
 public:
  using Deadline = std::chrono::steady_clock::time_point;
  struct Handlers {
    std::function<void(const std::string& error)> onFatal;
    std::function<void()> onEnd;
  };

  // Takes the socket; seqnums is the root hub's counter, which must outlive the peer.
  VhciPeer(SimFd socket, std::uint32_t devid, std::atomic<std::uint32_t>& seqnums,
           Handlers handlers);
  // Stops and joins.
  ~VhciPeer();
  VhciPeer(const VhciPeer&) = delete;
  VhciPeer& operator=(const VhciPeer&) = delete;

  void start();
  // The request's sequence number; nothing when it could not be sent in time (the reason in
  // error).
  std::optional<std::uint32_t> submit(const VhciRequest& request, Deadline deadline,
                                      std::string& error);
  // A CMD_UNLINK for that request; its own sequence number, or nothing as for submit.
  std::optional<std::uint32_t> unlink(std::uint32_t seqnum, Deadline deadline, std::string& error);
  // The reply to a submit or an unlink once it came (for an unlink: status and arrival only);
  // nothing when none came by the deadline.
  std::optional<VhciCompletion> wait(std::uint32_t seqnum, Deadline deadline);
  // Shuts the socket down and completes every outstanding request with kStatusNoDevice.
  void stop();
  // Waits for the reader thread, which ends soon after stop(); nothing on that thread itself.
  void join();

 private:
  struct Pending {
    bool isUnlink = false;
    std::uint32_t direction = 0;
    std::int32_t length = 0;
    std::int32_t packets = 0;
    std::uint32_t unlinkTarget = 0;
    bool done = false;
    VhciCompletion completion;
    // The caller waiting for this request, if one is: woken alone when it completes.
    std::condition_variable* waiter = nullptr;
  };
  enum class Parse { NeedMore, Taken, Fatal };

  void read();
  Parse takeReply(std::string& error);
  Parse takeRetSubmit(const vhciwire::Reply& reply, std::string& error);
  Parse takeRetUnlink(const vhciwire::Reply& reply, std::string& error);
  std::optional<std::uint32_t> send(Pending pending, std::vector<std::uint8_t> bytes,
                                    Deadline deadline, std::string& error);
  bool sendAll(const std::vector<std::uint8_t>& bytes, Deadline deadline, std::string& error);
  void completeLocked(std::uint32_t seqnum, VhciCompletion completion);

  SimFd socket;
  SimFd wakeup;  // eventfd that ends the reader's poll
  const std::uint32_t devid;
  std::atomic<std::uint32_t>& seqnums;
  const Handlers handlers;

  std::mutex mutex;
  std::map<std::uint32_t, Pending> pending;
  std::uint64_t arrivals = 0;
  bool stopped = false;

  std::mutex sendMutex;  // keeps the requests of concurrent workloads whole on the wire
  std::vector<std::uint8_t> received;  // reader thread only
  std::thread reader;
};
