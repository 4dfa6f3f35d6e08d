#pragma once
// The vhcisim program's control socket: an AF_UNIX stream socket that takes one command per
// line from one client at a time and answers each with zero or more lines, then "OK" or
// "ERROR: <reason>":
//   ports                          the status lines of every port
//   enumerate <port> [raw]         the kernel's first endpoint-0 traffic and what came back
//   bulk <port> <bytes> [<bytes per second> [<chunk> [<in flight>]]]
//                                  bulk loopback burst (rate 0: as fast as it goes; 4096-byte
//                                  chunks, one in flight by default), then the bytes each way,
//                                  the chunks that failed or read back wrong, the seconds and
//                                  the MB/s of both ways together
//   unlink <port>                  submit and unlink a request
//   detach <port>                  as writing the port into detach
//   load | unload                  the module appears or goes
//
// One thread serves; it runs each command to its end (every workload is bounded), so a slow
// command delays the next client. The destructor ends the thread within one poll and removes
// the socket file.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "testbed/hubsim/SimFd.h"
#include "testbed/vhcisim/VhciSimulator.h"

class VhciControlServer {
 public:
  // Throws std::system_error when it cannot listen at path (an old socket file is replaced).
  VhciControlServer(VhciSimulator& simulator, std::string path);
  ~VhciControlServer();
  VhciControlServer(const VhciControlServer&) = delete;
  VhciControlServer& operator=(const VhciControlServer&) = delete;

  // The answer to one command line, ending with "OK\n" or "ERROR: ...\n".
  std::string answer(const std::string& line);

 private:
  using Words = std::vector<std::string>;
  struct Command {
    const char* word;
    std::size_t minimumArguments;
    std::size_t maximumArguments;
    std::string (VhciControlServer::*handler)(const Words& arguments);
  };
  static const Command kCommands[];

  void serve();
  void converse(const SimFd& client);
  bool waitReadable(int fd);

  std::string ports(const Words& arguments);
  std::string enumerate(const Words& arguments);
  std::string bulk(const Words& arguments);
  std::string unlink(const Words& arguments);
  std::string detach(const Words& arguments);
  std::string load(const Words& arguments);
  std::string unload(const Words& arguments);

  VhciSimulator& simulator;
  const std::string path;
  SimFd listener;
  SimFd wakeup;
  std::atomic<bool> stopping{false};
  std::thread server;
};
