/*
 * Keeps every port in one vector whose index is the port number, and renders that vector as the
 * text of the status files. The root hub and the status file of a port follow from its number by
 * division, so the numbering laid down in the constructor must stay dense and in hub order.
 * Marking a port used or free rewrites its entry in place, and the next status text shows it.
 */
#include "testbed/vhcisim/VhciPortTable.h"

#include <cstdio>

namespace {

constexpr unsigned kPortsPerRootHub = 8;
constexpr unsigned kStatusFree = 4;
constexpr unsigned kStatusUsed = 6;

constexpr unsigned kSpeedLow = 1;
constexpr unsigned kSpeedHigh = 3;
constexpr unsigned kSpeedSuper = 5;

}  // namespace

VhciPortTable::VhciPortTable(unsigned controllers, bool preFourThirteen) : pre413(preFourThirteen) {
  const unsigned rootHubs = pre413 ? 1 : 2 * controllers;
  for (unsigned hub = 0; hub < rootHubs; ++hub) {
    for (unsigned index = 0; index < kPortsPerRootHub; ++index) {
      VhciPort entry;
      entry.port = hub * kPortsPerRootHub + index;
      if (!pre413) entry.hub = hub % 2 == 0 ? "hs" : "ss";
      entry.busId = "0-0";
      ports.push_back(entry);
    }
  }
}

unsigned VhciPortTable::statusFileCount() const {
  return pre413 ? 1 : portCount() / (2 * kPortsPerRootHub);
}

unsigned VhciPortTable::rootHubCount() const { return portCount() / kPortsPerRootHub; }

unsigned VhciPortTable::rootHubOf(unsigned port) const { return port / kPortsPerRootHub; }

// The range check comes first because the lookup by index below does not check. Before 4.13 the
// codes 1 to 5 fit anywhere; later, an "ss" port takes 5 alone and an "hs" port 1 to 3.
bool VhciPortTable::speedFits(unsigned port, unsigned speed) const {
  if (port >= portCount()) return false;
  if (pre413) return speed >= kSpeedLow && speed <= kSpeedSuper;
  if (ports[port].hub == "ss") return speed == kSpeedSuper;
  return speed >= kSpeedLow && speed <= kSpeedHigh;
}

// An unknown port makes at() throw, so callers check the number first. Port 11 gets bus id "2-4":
// root hub 11 / 8 = 1 and place 11 % 8 = 3, both counted from 1.
void VhciPortTable::markUsed(unsigned port, unsigned speed, std::uint32_t devid, int socket) {
  VhciPort& entry = ports.at(port);
  entry.used = true;
  entry.speed = speed;
  entry.devid = devid;
  entry.socket = socket;
  // The bus of the root hub (counted from 1) and the port's place on it (from 1).
  entry.busId = std::to_string(rootHubOf(port) + 1) + "-" +
                std::to_string(port % kPortsPerRootHub + 1);
  entry.streamEnded = false;
  entry.fatalError.clear();
}

// Leaves streamEnded and fatalError alone, so a test can still read why the port became free.
void VhciPortTable::markFree(unsigned port) {
  VhciPort& entry = ports.at(port);
  entry.used = false;
  entry.speed = 0;
  entry.devid = 0;
  entry.socket = 0;
  entry.busId = "0-0";
}

void VhciPortTable::noteStreamEnded(unsigned port) { ports.at(port).streamEnded = true; }

void VhciPortTable::noteFatal(unsigned port, const std::string& error) {
  ports.at(port).fatalError = error;
}

std::string VhciPortTable::statusText(unsigned file) const {
  std::string text = pre413 ? "port sta spd dev      socket           local_busid\n"
                            : "hub port sta spd dev      sockfd local_busid\n";
  const unsigned perFile = pre413 ? portCount() : 2 * kPortsPerRootHub;
  // File 1 covers ports 16 to 31 from 4.13 on. A file number past the last port yields the header
  // alone.
  for (unsigned port = file * perFile; port < (file + 1) * perFile && port < portCount(); ++port) {
    text += line(ports[port]);
  }
  return text;
}

std::string VhciPortTable::line(const VhciPort& entry) const {
  char buffer[128];
  const unsigned status = entry.used ? kStatusUsed : kStatusFree;
  const auto socket = static_cast<unsigned>(entry.socket);
  if (pre413) {
    // These kernels showed the socket's kernel address in 16 hex digits; the number written
    // takes that place here.
    std::snprintf(buffer, sizeof buffer, "%04u %03u %03u %08x %016x %s\n", entry.port, status,
                  entry.speed, entry.devid, socket, entry.busId.c_str());
  } else {
    std::snprintf(buffer, sizeof buffer, "%s  %04u %03u %03u %08x %06u %s\n", entry.hub.c_str(),
                  entry.port, status, entry.speed, entry.devid, socket, entry.busId.c_str());
  }
  return buffer;
}
