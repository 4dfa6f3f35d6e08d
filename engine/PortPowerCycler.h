#pragma once
// Port power cycling: checked against the hub's version, then handed to the hub link. Hubs
// from 4.2.1 cycle a port or a group by type in one request, hubs from 4.1.5 a port in one
// plain request; before that the engine does the cycle itself through its delayed actions:
// off now, on after "/General/PortPowerCycleTime" seconds.
//
// Threads: the engine's main thread; the hub's version is read under the record lock.
#include <cstdint>
#include <optional>

#include "core/ConnectionEvent.h"

class Application;
class ConnectionRecords;
class EngineScheduler;

class PortPowerCycler {
 public:
  // The settings, the hub model and the engine's delayed actions; each outlives the cycler.
  PortPowerCycler(Application& application, const ConnectionRecords& records,
                  EngineScheduler& delayedActions);

  // The hub cycles a group's or a port's power by type in one request (4.2.1 and later).
  bool cyclesByType(std::uint16_t connectionId) const;
  // Cycles the power of the device's port; a typed cycle (type other than 0) that the hub
  // cannot do is dropped, with a log record.
  void cycle(std::uint32_t address, std::uint16_t connectionId, std::uint32_t type);

 private:
  std::optional<ConnectionEvent> hubSnapshot(std::uint16_t connectionId) const;
  void cycleByHand(std::uint32_t address, std::uint16_t connectionId);

  Application& application;
  const ConnectionRecords& records;
  EngineScheduler& delayedActions;
};
