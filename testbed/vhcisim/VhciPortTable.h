#pragma once
// The ports of the stand-in and the status files that show them. Not thread-safe: the
// simulator guards it with its lock.
//
// From 4.13 on, controller c has 16 ports: 16c+0..7 on its high-speed root hub (bus 2c+1)
// and 16c+8..15 on its super-speed root hub (bus 2c+2), all shown in status file c. Before
// 4.13 there is one controller with one root hub (bus 1) of 8 ports of any speed.
#include <cstdint>
#include <string>
#include <vector>

#include "testbed/vhcisim/VhciPort.h"

class VhciPortTable {
 public:
  VhciPortTable(unsigned controllers, bool preFourThirteen);

  unsigned portCount() const { return static_cast<unsigned>(ports.size()); }
  unsigned statusFileCount() const;
  // Each root hub numbers its requests on its own.
  unsigned rootHubCount() const;
  unsigned rootHubOf(unsigned port) const;

  // Header and one line per port of that file.
  std::string statusText(unsigned file) const;

  // Whether a device of this usbip speed code may go on that port (the port exists).
  bool speedFits(unsigned port, unsigned speed) const;

  const VhciPort& port(unsigned port) const { return ports.at(port); }
  const std::vector<VhciPort>& all() const { return ports; }
  void markUsed(unsigned port, unsigned speed, std::uint32_t devid, int socket);
  void markFree(unsigned port);
  void noteStreamEnded(unsigned port);
  void noteFatal(unsigned port, const std::string& error);

 private:
  std::string line(const VhciPort& port) const;

  const bool pre413;
  std::vector<VhciPort> ports;
};
