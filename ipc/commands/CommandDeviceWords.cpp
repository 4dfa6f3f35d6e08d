// The command words that act on one device or group, report on hubs, devices and groups, and
// read or clear the log. They translate text addresses and post the engine's requests; the
// four that must see the hub's acknowledgement register their waiter before they post, so
// that the acknowledgement cannot come first. The naming and port words hand their change to the
// engine at once instead, so that they answer whether the settings took it.
#include "CommandAddresses.h"
#include "CommandAnswers.h"
#include "CommandArguments.h"
#include "CommandInterpreter.h"
#include "core/EventBus.h"
#include "core/TextHelpers.h"
#include "engine/AssignedVirtualPorts.h"
#include "engine/HubNames.h"

using command_answers::kInvalidAddress;
using command_answers::kInvalidAddressLower;
using command_answers::kOk;
using command_answers::storedChangeAnswer;

namespace {

// The command-line client takes at most 1 MiB of answer; a longer log would reach it as
// nothing at all.
constexpr std::size_t kLongestLogAnswer = 1048576;
const wxString kNoTypedPowerCycle = "ERROR: Hub does not support this power cycle";

QualifiedAddressPayload qualifiedAddress(const DeviceAddress& device) {
  QualifiedAddressPayload payload;
  payload.address = device.address;
  payload.connectionId = device.connectionId;
  return payload;
}

QualifiedGroupPayload qualifiedGroup(const GroupAddress& group) {
  QualifiedGroupPayload payload;
  payload.group = group.group;
  payload.connectionId = group.connectionId;
  return payload;
}

AddressConnIdStringPayload addressWithText(std::uint32_t address, std::uint16_t connectionId,
                                           const wxString& text) {
  AddressConnIdStringPayload payload;
  payload.address = address;
  payload.connectionId = connectionId;
  payload.string = text;
  return payload;
}

}  // namespace

IpcAnswer CommandInterpreter::handleGetFullState(RequestContext&) {
  return IpcAnswer::fromUtf8(engine.getFullState());
}

wxString CommandInterpreter::handleConnectDevice(RequestContext& context) {
  const auto device = parseDeviceAddress(context.tokens.a1, engine.connectionRecords());
  if (!device) return kInvalidAddress;
  context.waiter = addListener(device->address, device->connectionId, ListenFor::Kind::UseDevice);
  const wxString& password = context.tokens.a2;
  if (password.empty()) {
    postEvent<EVT_USE_DEVICE>(qualifiedAddress(*device));
  } else {
    postEvent<EVT_DEVICE_PASSWORD>(addressWithText(device->address, device->connectionId, password));
  }
  return kOk;
}

wxString CommandInterpreter::handleDisconnectDevice(RequestContext& context) {
  const auto device = parseDeviceAddress(context.tokens.a1, engine.connectionRecords());
  if (!device) return kInvalidAddressLower;
  context.waiter =
      addListener(device->address, device->connectionId, ListenFor::Kind::StopUsingDevice);
  postEvent<EVT_STOP_USING_DEVICE>(qualifiedAddress(*device));
  return kOk;
}

wxString CommandInterpreter::handleDeviceName(RequestContext& context) {
  const auto device = parseDeviceAddress(context.tokens.a1, engine.connectionRecords());
  if (!device) return kInvalidAddress;
  return storedChangeAnswer([&] {
    deliverEvent<EVT_SET_DEVICE_NICKNAME>(
        addressWithText(device->address, device->connectionId, context.tokens.a2));
  });
}

wxString CommandInterpreter::handleGroupName(RequestContext& context) {
  const auto group = parseGroupAddress(context.tokens.a1, engine.connectionRecords());
  if (!group) return kInvalidAddress;
  return storedChangeAnswer([&] {
    deliverEvent<EVT_SET_GROUP_NICKNAME>(
        addressWithText(group->group, group->connectionId, context.tokens.a2));
  });
}

wxString CommandInterpreter::handleDeviceInfo(RequestContext& context) {
  const auto device = parseDeviceAddress(context.tokens.a1, engine.connectionRecords());
  if (!device) return kInvalidAddressLower;
  return engine.deviceInfo(device->address, device->connectionId);
}

wxString CommandInterpreter::handleConnectGroup(RequestContext& context) {
  const auto group = parseGroupAddress(context.tokens.a1, engine.connectionRecords());
  if (!group) return kInvalidAddress;
  context.waiter = addListener(group->group, group->connectionId, ListenFor::Kind::UseGroup);
  postEvent<EVT_USE_GROUP>(qualifiedGroup(*group));
  return kOk;
}

wxString CommandInterpreter::handleDisconnectGroup(RequestContext& context) {
  const auto group = parseGroupAddress(context.tokens.a1, engine.connectionRecords());
  if (!group) return kInvalidAddressLower;
  context.waiter = addListener(group->group, group->connectionId, ListenFor::Kind::StopUsingGroup);
  postEvent<EVT_STOP_USING_GROUP>(qualifiedGroup(*group));
  return kOk;
}

wxString CommandInterpreter::handleDisconnectAllGroups(RequestContext&) {
  postEvent<EVT_DISCONNECT_ALL_GROUPS>();
  return kOk;
}

wxString CommandInterpreter::handleGroupInfo(RequestContext& context) {
  const auto group = parseGroupAddress(context.tokens.a1, engine.connectionRecords());
  if (!group) return kInvalidAddressLower;
  return engine.groupInfo(group->group, group->connectionId);
}

wxString CommandInterpreter::handleHubInfo(RequestContext& context) {
  const auto connectionId = getConnectionIdByHubName(engine.connectionRecords(), context.tokens.a1);
  if (!connectionId) return kInvalidAddressLower;
  return engine.hubInfo(*connectionId);
}

wxString CommandInterpreter::handleAssignPort(RequestContext& context) {
  const auto device = parseDeviceAddress(context.tokens.a1, engine.connectionRecords());
  if (!device) return kInvalidAddress;
  const wxString hubSerial = engine.getHubNameByConnectionId(device->connectionId);
  if (hubSerial.empty()) return kInvalidAddress;
  const wxString current = hasAssignedVirtualPort(engine, hubSerial, device->address) ? "1" : "0";
  // Nothing changes: an empty answer says so.
  if (!needsToggle(current, context.tokens.a2)) return wxString();
  return storedChangeAnswer(
      [&] { deliverEvent<EVT_TOGGLE_ASSIGN_VIRTUAL_PORT>(qualifiedAddress(*device)); });
}

wxString CommandInterpreter::handleShowLog(RequestContext&) {
  return newestLines(engine.showLog(), kLongestLogAnswer);
}

wxString CommandInterpreter::handleClearLog(RequestContext&) {
  postEvent<EVT_CLEAR_LOG>(EmptyPayload());
  return kOk;
}

wxString CommandInterpreter::handlePowerCycle(RequestContext& context) {
  const auto device = parseDeviceAddress(context.tokens.a1, engine.connectionRecords());
  if (!device) return kInvalidAddress;
  postEvent<EVT_POWER_CYCLE_DEVICE>(qualifiedAddress(*device));
  return kOk;
}

// The engine drops a typed cycle for a hub it has no record of or one older than 4.2.1; the
// caller learns it here instead of from an "OK" that does nothing.
wxString CommandInterpreter::handlePowerCycleV2(RequestContext& context, std::uint32_t type) {
  const auto device = parseDeviceAddress(context.tokens.a1, engine.connectionRecords());
  if (!device) return kInvalidAddress;
  if (!engine.cyclesPowerByType(device->connectionId)) return kNoTypedPowerCycle;
  PowerCyclePayload cycle;
  cycle.address = device->address;
  cycle.connectionId = device->connectionId;
  cycle.powerCycleType = type;
  postEvent<EVT_POWER_CYCLE_V2>(cycle);
  return kOk;
}
