/*
 * Power-cycles a device's port by posting power control events, with the form of the request
 * chosen by the hub's version. A cycle works on a copy of the hub's record and tries a typed
 * request first, then a plain single one, and last an off followed by a delayed on from the
 * scheduler. A caller can ask beforehand whether a hub takes typed cycles, since a nonzero type is
 * otherwise dropped.
 */
#include "PortPowerCycler.h"

#include <wx/log.h>

#include <chrono>
#include <mutex>
#include <tuple>

#include "EngineScheduler.h"
#include "core/Application.h"
#include "core/ConnectionRecords.h"
#include "core/EventBus.h"

namespace {

constexpr std::int32_t kCycle = -1;
constexpr std::int32_t kOff = 0;
constexpr std::int32_t kOn = 1;

using Version = std::tuple<int, int, int>;

// Tuples compare from the left, number by number: 4.10.0 counts as newer than 4.2.1, and 4.1.9 as
// older.
Version versionOf(const ConnectionEvent& hub) {
  return {hub.serverMajor, hub.serverMinor, hub.serverRevision};
}
bool hubCyclesByType(const ConnectionEvent& hub) { return versionOf(hub) >= Version{4, 2, 1}; }
bool hubCyclesInOneRequest(const ConnectionEvent& hub) {
  return versionOf(hub) >= Version{4, 1, 5};
}

PortPowerControlPayload powerControl(std::uint32_t address, std::uint16_t connectionId,
                                     std::int32_t on, std::uint32_t type) {
  PortPowerControlPayload control;
  control.address = address;
  control.connectionId = connectionId;
  control.on = on;
  control.value = type;
  return control;
}

}  // namespace

PortPowerCycler::PortPowerCycler(Application& engine, const ConnectionRecords& hubModel,
                                 EngineScheduler& delayed)
    : application(engine), records(hubModel), delayedActions(delayed) {}

void PortPowerCycler::cycleByHand(std::uint32_t address, std::uint16_t connectionId) {
  postEvent<EVT_PORT_POWER_CONTROL>(powerControl(address, connectionId, kOff, 0));
  const std::chrono::seconds offTime(
      application.configReadIntMin("/General/PortPowerCycleTime", 3, 1));
  // The lambda owns a copy of the finished payload, so the delayed on needs neither this object
  // nor the hub's record when it runs.
  delayedActions.schedule({EVT_PORT_POWER_CONTROL, address, connectionId}, offTime,
                          [on = powerControl(address, connectionId, kOn, 0)] {
                            postEvent<EVT_PORT_POWER_CONTROL>(on);
                          });
}

// Returns a copy, so the lock is released before the caller posts or logs. An unknown id and a
// record without a connection both give nothing.
std::optional<ConnectionEvent> PortPowerCycler::hubSnapshot(std::uint16_t connectionId) const {
  std::lock_guard<std::recursive_mutex> lock(records.mutex());
  const ConnectionState* record = records.find(connectionId);
  if (!record || !record->connection) return std::nullopt;
  return *record->connection;
}

bool PortPowerCycler::cyclesByType(std::uint16_t connectionId) const {
  const std::optional<ConnectionEvent> hub = hubSnapshot(connectionId);
  return hub && hubCyclesByType(*hub);
}

// A plain cycle (type 0) is the same request whichever event asked for it.
void PortPowerCycler::cycle(std::uint32_t address, std::uint16_t connectionId, std::uint32_t type) {
  const std::optional<ConnectionEvent> hub = hubSnapshot(connectionId);
  if (hub && hubCyclesByType(*hub)) {
    postEvent<EVT_PORT_POWER_CONTROL>(powerControl(address, connectionId, kCycle, type));
    return;
  }
  if (type != 0) {
    wxLogMessage("Power cycle of type %u for device %u dropped: the hub cannot do it", type,
                 address);
    return;
  }
  // Versions 4.1.5 up to, but not including, 4.2.1 end here, with type 0 only.
  if (hub && hubCyclesInOneRequest(*hub)) {
    postEvent<EVT_PORT_POWER_CONTROL>(powerControl(address, connectionId, kCycle, 0));
    return;
  }
  if (hub) {
    wxLogMessage("Power cycle device %u the old way %d.%d.%d", address, hub->serverMajor,
                 hub->serverMinor, hub->serverRevision);
  } else {
    wxLogMessage("Power cycle device %u the old way", address);
  }
  // An unknown hub also comes here, as no version vouches for the single request.
  cycleByHand(address, connectionId);
}
