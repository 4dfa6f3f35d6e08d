#pragma once
// The baseline of the relay's added latency: the test bed's own path with nothing of the
// product's machinery in it. A port of the controller stand-in and a device of a simulated hub
// are joined by one thread that, for each usbip request the stand-in sends, writes the hub's
// bulk request over its own TLS link, reads until the acknowledgement is there and writes the
// usbip reply: blocking I/O, one request at a time, no queue, no other thread. It carries
// bulk transfers only, which is all UrbLoad sends to a device that loops bulk OUT 0x02 back
// to bulk IN 0x81; any other request ends the pump and frees the port.
//
// The constructor logs in as the engine does (login, keep-alive ping, login done once the hub
// acknowledged), binds the device, and attaches it to the first free port of the stand-in with
// one end of a socket pair it keeps, as a process writing into the attach file would; every
// wait ends after 10 s. The destructor detaches the port and joins the pump.
//
// Main thread for every call; the pump takes its creator's cores and is named as the test
// bed's ("tb-..."), so that it counts neither as the product's CPU time nor as the load's.
#include <openssl/ssl.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "hub/HubMessage.h"
#include "testbed/hubsim/SimFd.h"
#include "testbed/hubsim/SimFrameReader.h"
#include "testbed/hubsim/SimOpenSsl.h"
#include "testbed/vhcisim/VhciSimulator.h"

class DirectPath {
 public:
  // Throws std::runtime_error with the step that failed.
  DirectPath(VhciSimulator& controller, std::uint16_t hubPort, std::uint32_t hubAddress);
  ~DirectPath();
  DirectPath(const DirectPath&) = delete;
  DirectPath& operator=(const DirectPath&) = delete;

  unsigned port() const { return controllerPort; }

 private:
  void logIn();
  void attach();
  bool send(const MessageBuffer& message);
  // The next message of that type, those before it skipped; empty when the link failed.
  std::vector<std::uint8_t> await(std::uint8_t type);
  void pump();
  bool relayOne();

  VhciSimulator& controller;
  const std::uint32_t address;
  std::unique_ptr<SSL_CTX, simopenssl::Free> context;
  std::unique_ptr<SSL, simopenssl::Free> session;
  SimFd link;
  std::optional<SimFd> usbip;  // our end of the pair whose other end the stand-in holds
  SimFrameReader frames;
  unsigned controllerPort = 0;
  std::thread pumping;
};
