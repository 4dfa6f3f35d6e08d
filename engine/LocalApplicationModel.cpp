// The hub model (events 14, 15 and 105) and the autoconnect rules: which free groups and
// devices the engine uses by itself (the device use carries the uses out), and the toggles
// that change the rules.
#include <wx/log.h>

#include <cstdlib>

#include "AutoUseRules.h"
#include "LocalApplication.h"
#include "core/ConfigStore.h"
#include "core/EventBus.h"
#include "core/ItemState.h"
#include "engine/HubNames.h"
#include "engine/UseRequests.h"

namespace {

// The event's integer carries the mark of a re-posted snapshot. Such a snapshot must not create a
// record, or a hub dropped in the meantime would come back.
ConnectionRecords::Mode applyModeOf(const wxThreadEvent& event) {
  return event.GetInt() == kUpdateOnlySnapshot ? ConnectionRecords::Mode::UpdateOnly
                                               : ConnectionRecords::Mode::CreateOrUpdate;
}

// Built with the same two settings as the name in handleToggleAutoUse, so that the two strings can
// be compared.
wxString qualifiedNameOf(const Application& application, const ConnectionEvent& snapshot) {
  return qualifyHubName(application.qualifyByName, application.qualifyByInterface,
                        snapshot.serverName, snapshot.serverSerial, snapshot.interfaceName);
}

}  // namespace

// The item's own rule wins: with both flags set the marker is "*", not "+".
wxString LocalApplication::autoConnectMarker(bool inherited, bool explicitRule) {
  if (explicitRule) return "*";
  return inherited ? "+" : " ";
}

bool LocalApplication::toggleRuleOn(const wxString& key) {
  wxString value;
  const bool exists = configReadString(key, value);
  const wxString toggled = exists && value == "1" ? "0" : "1";
  // False means either switched off or not stored. Callers start uses only on true, so neither
  // case starts one.
  return configWriteString(key, toggled) && toggled == "1";
}

void LocalApplication::purgeConnection(std::uint16_t connectionId) {
  uses.purgeConnection(connectionId);
  passwords.purgeConnection(connectionId);
}

void LocalApplication::handleConnectionState(wxThreadEvent& event) {
  // Skipped before the first return, so that later handlers get the event even when nothing is
  // applied here.
  event.Skip();
  const auto snapshot = takePayload<EVT_CONNECTION_STATE>(event);
  if (!snapshot) return;
  std::lock_guard<std::recursive_mutex> lock(records.mutex());
  // The purge runs under the same lock as the change to the records, so another thread that takes
  // the lock does not see one without the other.
  if (!records.applyConnection(*snapshot, applyModeOf(event))) purgeConnection(snapshot->connectionId);
}

void LocalApplication::handleDeviceInfo(wxThreadEvent& event) {
  event.Skip();
  const auto device = takePayload<EVT_DEVICE_INFO>(event);
  if (!device) return;
  std::lock_guard<std::recursive_mutex> lock(records.mutex());
  const ConnectionRecords::Change change = records.applyDevice(*device, applyModeOf(event));
  if (change == ConnectionRecords::Change::None || device->state != itemstate::kFree) return;
  // A use that was waiting for this device goes first; going on could request the same device a
  // second time through its group.
  if (uses.resumeDeferredDevice(device->address, device->connectionId)) return;
  // Only a newly listed device follows its group. One that was already listed and becomes free
  // again is not taken back here.
  if (change != ConnectionRecords::Change::Appended) return;
  const ConnectionState* record = records.find(device->connectionId);
  if (!record) return;
  for (const GroupEvent& group : record->groups) {
    // For example, a device new in group 2 is requested when this client holds group 2;
    // handleUseDevice then carries the request out.
    if (group.group == device->group && group.isHeldByThisClient()) {
      postEvent<EVT_USE_DEVICE>(deviceRequest(device->address, device->connectionId));
      return;
    }
  }
}

void LocalApplication::handleGroupInfo(wxThreadEvent& event) {
  event.Skip();
  const auto group = takePayload<EVT_GROUP_INFO>(event);
  if (!group) return;
  std::lock_guard<std::recursive_mutex> lock(records.mutex());
  const ConnectionRecords::Change change = records.applyGroup(*group, applyModeOf(event));
  // Unlike a device, a group need not be new: any change that leaves it free is passed on, so a
  // group given up by another client is considered again.
  if (change == ConnectionRecords::Change::None || group->state != itemstate::kFree) return;
  uses.groupFree(group->group, group->connectionId);
}

void LocalApplication::handleAutoconnectHubRequest(wxThreadEvent& event) {
  // The lock must be recursive: the toggle is delivered while it is held, and handleToggleAutoUse
  // takes it again on this thread.
  std::lock_guard<std::recursive_mutex> lock(records.mutex());
  const auto connectionId = getConnectionIdByHubName(records, event.GetString());
  if (!connectionId) return;
  const ConnectionEvent& hub = *records.find(*connectionId)->connection;
  ToggleAutoUsePayload toggle;
  toggle.serverSerial = hub.serverSerial;
  toggle.serverName = hub.serverName;
  toggle.serverInterfaceName = hub.interfaceName;
  toggle.connectionId = hub.connectionId;
  // At once: the command that asked answers whether the settings took the rule.
  deliverEvent<EVT_TOGGLE_AUTO_USE>(toggle);
}

void LocalApplication::handleToggleAutoUse(wxThreadEvent& event) {
  const auto toggle = takePayload<EVT_TOGGLE_AUTO_USE>(event);
  if (!toggle) return;
  const wxString hub = qualifyHubName(qualifyByName, qualifyByInterface, toggle->serverName,
                                      toggle->serverSerial, toggle->serverInterfaceName);
  // Switching the rule off ends the work here, and groups already in use stay in use.
  if (!toggleRuleOn(autoShareKey(hub))) return;
  std::lock_guard<std::recursive_mutex> lock(records.mutex());
  records.forEach([&](std::uint16_t, const ConnectionState& record) {
    // Compared by qualified name, not by connection id, since the rule's key is made from that
    // name: every recorded connection with this name follows the rule.
    if (!record.connection || qualifiedNameOf(*this, *record.connection) != hub) return;
    for (const GroupEvent& group : record.groups) {
      // Only kInUse is passed over; a group in any other state is left for autoUseGroup to deal
      // with.
      if (group.state != itemstate::kInUse) {
        uses.autoUseGroup(group.group, record.connection->connectionId);
      }
    }
  });
}

void LocalApplication::handleAutoconnectGroupRequest(wxThreadEvent& event) {
  const auto request = takePayload<EVT_AUTOCONNECT_GROUP>(event);
  if (!request) return;
  std::lock_guard<std::recursive_mutex> lock(records.mutex());
  const ConnectionState* record = records.find(request->connectionId);
  if (!record || !record->connection) return;
  for (const GroupEvent& group : record->groups) {
    if (group.group != request->group || group.connectionId != request->connectionId) continue;
    ToggleAutoUseGroupPayload toggle;
    toggle.serverSerial = group.serverSerial;
    toggle.serverName = record->connection->serverName;
    toggle.serverInterfaceName = record->connection->interfaceName;
    toggle.group = request->group;
    toggle.connectionId = request->connectionId;
    // The state travels with the toggle, so handleToggleAutoUseGroup can decide without looking
    // the group up again.
    toggle.state = group.state;
    // At once: the command that asked answers whether the settings took the rule.
    deliverEvent<EVT_TOGGLE_AUTO_USE_GROUP>(toggle);
    // Leaving after the first match matters: a second delivery would flip the rule straight back,
    // from "1" to "0".
    return;
  }
}

void LocalApplication::handleToggleAutoUseGroup(wxThreadEvent& event) {
  const auto toggle = takePayload<EVT_TOGGLE_AUTO_USE_GROUP>(event);
  if (!toggle) return;
  const wxString hub = qualifyHubName(qualifyByName, qualifyByInterface, toggle->serverName,
                                      toggle->serverSerial, toggle->serverInterfaceName);
  // The order of the two tests counts: the rule is flipped even for a group in use, and the state
  // only decides whether a use starts now. With the tests swapped, the rule of a group in use
  // could not be changed.
  if (toggleRuleOn(autoConnectKey(hub, toggle->group)) && toggle->state != itemstate::kInUse) {
    uses.autoUseGroup(toggle->group, toggle->connectionId);
  }
}

void LocalApplication::handleAutoconnectAllChanged(wxThreadEvent&) {
  // One key covers all hubs, so the loop below filters by no name and offers each group not in use
  // on every recorded connection.
  if (!toggleRuleOn(AutoUseRules::kAllKey)) return;
  std::lock_guard<std::recursive_mutex> lock(records.mutex());
  records.forEach([&](std::uint16_t, const ConnectionState& record) {
    if (!record.connection) return;
    for (const GroupEvent& group : record.groups) {
      if (group.state != itemstate::kInUse) {
        uses.autoUseGroup(group.group, record.connection->connectionId);
      }
    }
  });
}

void LocalApplication::handleClearAllAutoconnect(wxThreadEvent& event) {
  const auto request = takePayload<EVT_CLEAR_ALL_AUTOCONNECT>(event);
  // Any target but "*" is ignored, and so is a request that comes before the settings exist. Only
  // stored rules are deleted; nothing in use is released here.
  if (!request || request->target != "*" || !config) return;
  config->deleteGroups({"/AutoShare", "/AutoConnect"});
}
