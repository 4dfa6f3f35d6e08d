#pragma once
// The whole device bridge on one machine, for tests and benchmarks that drive USB traffic
// end to end: the virtual host controller stand-in mounted over /sys/devices/platform (only in
// a private mount namespace), a connection manager for hub links on loopback, and a started
// Linux driver in the client-driver slot, as the engine would have them.
//
// The main thread delivers the events: every wait here delivers them while it waits.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/EventBindings.h"
#include "core/ConnectionEvent.h"
#include "discovery/ConnectionManager.h"
#include "testbed/hubsim/HubSimulator.h"
#include "testbed/support/StandaloneApplication.h"
#include "testbed/support/TempDir.h"
#include "testbed/vhcisim/VhciSimulator.h"
#include "usb/LinuxClientDriver.h"

class RelayRig {
 public:
  // Mounts the stand-in and starts the driver; see `why` when it could not.
  RelayRig();
  ~RelayRig();
  RelayRig(const RelayRig&) = delete;
  RelayRig& operator=(const RelayRig&) = delete;

  bool ready() const { return driver != nullptr; }
  const std::string& why() const { return failure; }

  // Adds the hub as a known hub and waits until its connection (the next id) is active.
  bool connect(const HubSimulator& hub, std::uint16_t expectedId);
  bool reached(std::uint16_t connectionId, std::int32_t state);
  // Binds the device as the engine would; the controller port it was attached to.
  std::optional<unsigned> use(std::uint32_t address, std::uint16_t connectionId);
  // Releases it at the hub and waits until its port is free.
  bool release(std::uint32_t address, std::uint16_t connectionId, unsigned port);
  std::vector<unsigned> usedPorts() const;

  StandaloneApplication& application() { return app; }
  VhciSimulator& controller() { return *simulator; }
  LinuxClientDriver& linuxDriver() { return *driver; }
  ConnectionManager& connections() { return *manager; }

 private:
  void onState(wxThreadEvent& event);
  void onExitReady(wxThreadEvent& event);

  TempDir dir;
  StandaloneApplication app{dir.path()};
  std::string failure;
  std::unique_ptr<VhciSimulator> simulator;
  EventBindings bindings;
  std::unique_ptr<ConnectionManager> manager;
  std::unique_ptr<LinuxClientDriver> driver;
  std::vector<ConnectionEvent> states;
  bool exitReady = false;
};
