// Port power cycling and ignoring devices: checked against the hub's version, then handed to
// the hub link. Hubs before 4.1.5 only switch a port off and on, so the engine does the
// cycle itself: off now, on after "/General/PortPowerCycleTime" seconds.
#include <wx/log.h>
#include <wx/msgdlg.h>

#include <tuple>

#include "LocalApplication.h"
#include "core/EventBus.h"
#include "core/Language.h"

namespace {

constexpr std::int32_t kCycle = -1;
constexpr std::int32_t kOff = 0;
constexpr std::int32_t kOn = 1;
constexpr long kQuestion = wxICON_QUESTION;  // 1024

using Version = std::tuple<int, int, int>;

Version versionOf(const ConnectionEvent& hub) {
  return {hub.serverMajor, hub.serverMinor, hub.serverRevision};
}
bool cyclesByType(const ConnectionEvent& hub) { return versionOf(hub) >= Version{4, 2, 1}; }
bool cyclesInOneRequest(const ConnectionEvent& hub) { return versionOf(hub) >= Version{4, 1, 5}; }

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

void LocalApplication::powerCycleLegacy(std::uint32_t address, std::uint16_t connectionId) {
  postEvent<EVT_PORT_POWER_CONTROL>(powerControl(address, connectionId, kOff, 0));
  const std::chrono::seconds offTime(configReadIntMin("/General/PortPowerCycleTime", 3, 1));
  delayedActions.schedule({EVT_PORT_POWER_CONTROL, address, connectionId}, offTime,
                          [on = powerControl(address, connectionId, kOn, 0)] {
                            postEvent<EVT_PORT_POWER_CONTROL>(on);
                          });
}

std::optional<ConnectionEvent> LocalApplication::hubSnapshot(std::uint16_t connectionId) const {
  std::lock_guard<std::recursive_mutex> lock(records.mutex());
  const ConnectionState* record = records.find(connectionId);
  if (!record || !record->connection) return std::nullopt;
  return *record->connection;
}

bool LocalApplication::cyclesPowerByType(std::uint16_t connectionId) const {
  const std::optional<ConnectionEvent> hub = hubSnapshot(connectionId);
  return hub && cyclesByType(*hub);
}

// A plain cycle (type 0) is the same request whichever event asked for it.
void LocalApplication::powerCycle(std::uint32_t address, std::uint16_t connectionId,
                                  std::uint32_t type) {
  const std::optional<ConnectionEvent> hub = hubSnapshot(connectionId);
  if (hub && cyclesByType(*hub)) {
    postEvent<EVT_PORT_POWER_CONTROL>(powerControl(address, connectionId, kCycle, type));
    return;
  }
  if (type != 0) {
    wxLogMessage("Power cycle of type %u for device %u dropped: the hub cannot do it", type,
                 address);
    return;
  }
  if (hub && cyclesInOneRequest(*hub)) {
    postEvent<EVT_PORT_POWER_CONTROL>(powerControl(address, connectionId, kCycle, 0));
    return;
  }
  if (hub) {
    wxLogMessage("Power cycle device %u the old way %d.%d.%d", address, hub->serverMajor,
                 hub->serverMinor, hub->serverRevision);
  } else {
    wxLogMessage("Power cycle device %u the old way", address);
  }
  powerCycleLegacy(address, connectionId);
}

void LocalApplication::handlePowerCyclePort(wxThreadEvent& event) {
  if (const auto cycle = takePayload<EVT_POWER_CYCLE_DEVICE>(event)) {
    powerCycle(cycle->address, cycle->connectionId, 0);
  }
}

void LocalApplication::handlePowerCycleV2(wxThreadEvent& event) {
  if (const auto cycle = takePayload<EVT_POWER_CYCLE_V2>(event)) {
    powerCycle(cycle->address, cycle->connectionId, cycle->powerCycleType);
  }
}

void LocalApplication::handleIgnoreDeviceRequest(wxThreadEvent& event) {
  const auto request = takePayload<EVT_IGNORE_DEVICE_REQUEST>(event);
  if (!request) return;
  const wxString question = wxString::Format(translate("IGNORE_DEVICE_QUESTION"),
                                             static_cast<unsigned>(request->idVendor),
                                             static_cast<unsigned>(request->idProduct));
  if (askQuestion(question, kQuestion) == wxYES) postEvent<EVT_IGNORE_DEVICE>(*request);
}
