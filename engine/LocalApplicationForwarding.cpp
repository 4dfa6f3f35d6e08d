// The handlers whose work a collaborator of the engine does: each takes its payload off the
// event and hands it on, on the main thread.
#include "LocalApplication.h"
#include "core/EventBus.h"

void LocalApplication::handleSaveDevicePassword(wxThreadEvent& event) {
  if (const auto request = takePayload<EVT_SAVE_DEVICE_PASSWORD>(event)) {
    passwords.saveOrForget(*request);
  }
}

bool LocalApplication::cyclesPowerByType(std::uint16_t connectionId) const {
  return powerCycler.cyclesByType(connectionId);
}

void LocalApplication::handlePowerCyclePort(wxThreadEvent& event) {
  if (const auto cycle = takePayload<EVT_POWER_CYCLE_DEVICE>(event)) {
    powerCycler.cycle(cycle->address, cycle->connectionId, 0);
  }
}

void LocalApplication::handlePowerCycleV2(wxThreadEvent& event) {
  if (const auto cycle = takePayload<EVT_POWER_CYCLE_V2>(event)) {
    powerCycler.cycle(cycle->address, cycle->connectionId, cycle->powerCycleType);
  }
}
