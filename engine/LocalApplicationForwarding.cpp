// The handlers whose work a collaborator of the engine does: each takes its payload off the
// event and hands it on, on the main thread.
#include "LocalApplication.h"
#include "core/EventBus.h"

// An event that yields no payload is dropped here, so the device use is called only with a request
// to act on. The handlers below make the same test.
void LocalApplication::handleUseDevice(wxThreadEvent& event) {
  if (const auto use = takePayload<EVT_USE_DEVICE>(event)) uses.useDevice(*use);
}

void LocalApplication::handleUseGroup(wxThreadEvent& event) {
  if (const auto use = takePayload<EVT_USE_GROUP>(event)) uses.useGroup(*use);
}

void LocalApplication::handleStopUsingDevice(wxThreadEvent& event) {
  if (const auto stop = takePayload<EVT_STOP_USING_DEVICE>(event)) uses.stopUsingDevice(*stop);
}

void LocalApplication::handleStopUsingGroup(wxThreadEvent& event) {
  if (const auto stop = takePayload<EVT_STOP_USING_GROUP>(event)) uses.stopUsingGroup(*stop);
}

// The request covers every group, so nothing is taken off the event and its parameter stays
// unnamed.
void LocalApplication::handleDisconnectAllGroups(wxThreadEvent&) { uses.stopUsingAllGroups(); }

void LocalApplication::handleBindAck(wxThreadEvent& event) {
  const auto ack = takePayload<EVT_DEVICE_BIND_ACK>(event);
  // This return also passes over Skip, so an event without a payload ends here and is not handed
  // on to the window.
  if (!ack) return;
  // The device use settles the acknowledgement first: Skip only lets the event travel on after
  // this handler has returned.
  uses.bindAnswered(*ack);
  // The desktop window follows the acknowledgement too.
  event.Skip();
}

void LocalApplication::handleGroupBindAck(wxThreadEvent& event) {
  if (const auto ack = takePayload<EVT_GROUP_BIND_ACK>(event)) uses.groupBindAnswered(*ack);
}

void LocalApplication::handleUnbindAck(wxThreadEvent& event) {
  if (const auto ack = takePayload<EVT_DEVICE_UNBIND_ACK>(event)) uses.unbindAnswered(*ack);
}

void LocalApplication::handleGroupUnbindAck(wxThreadEvent& event) {
  if (const auto ack = takePayload<EVT_GROUP_UNBIND_ACK>(event)) uses.groupUnbindAnswered(*ack);
}

void LocalApplication::handleDeviceBindDeferred(wxThreadEvent& event) {
  if (const auto deferred = takePayload<EVT_DEVICE_BIND_DEFERRED>(event)) {
    uses.deviceBindDeferred(*deferred);
  }
}

void LocalApplication::handleGroupBindDeferred(wxThreadEvent& event) {
  if (const auto deferred = takePayload<EVT_GROUP_BIND_DEFERRED>(event)) {
    uses.groupBindDeferred(*deferred);
  }
}

// Saving and forgetting arrive as the same event; the password keeper tells them apart from the
// payload.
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
    // This request passes a fixed cycle type of 0, while handlePowerCycleV2 reaches the same call
    // with the type its payload names.
    powerCycler.cycle(cycle->address, cycle->connectionId, 0);
  }
}

void LocalApplication::handlePowerCycleV2(wxThreadEvent& event) {
  if (const auto cycle = takePayload<EVT_POWER_CYCLE_V2>(event)) {
    powerCycler.cycle(cycle->address, cycle->connectionId, cycle->powerCycleType);
  }
}
