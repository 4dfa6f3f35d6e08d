/*
 * Decides the labels and enabled states of the menus from plain facts, and builds a hub's web
 * address from text. The functions share no changing state and may be called in any order.
 */
#include "MenuRules.h"

#include "core/ItemState.h"

namespace {
// Client drivers up to this version know no fixed virtual ports.
constexpr std::int32_t kVirtualPortDriver = 2;
}  // namespace

// Compares part by part, the first difference deciding: 4.2.0 is false, 4.2.1 and 4.3.0 are true,
// 3.9.9 is false.
bool firmwareCyclesGroupPower(std::uint8_t major, std::uint8_t minor, std::uint8_t revision) {
  if (major != 4) return major > 4;
  if (minor != 2) return minor > 2;
  return revision != 0;
}

GroupMenuLook groupMenuLook(const GroupMenuFacts& facts) {
  GroupMenuLook look;
  const bool usedElsewhere = facts.state == itemstate::kInUse && !facts.usedByThisClient;
  if (facts.state == itemstate::kInUse) {
    look.useLabel = facts.usedByThisClient ? "DISCONNECT_GROUP_MENUITEM" : "GROUP_IN_USE_MENU_ITEM";
  } else if (facts.state == itemstate::kFree) {
    look.useLabel = "CONNECT_ONCE_GROUP_MENUITEM";
  }
  // An automatic rule owns the group's use; the menu does not compete with it.
  look.useEnabled = !(facts.groupRuleOn || facts.hubRuleOn || facts.allRuleOn || usedElsewhere);
  look.autoConnectLabel =
      facts.groupRuleOn ? "DISABLE_AUTOCONNECT_GROUP_MENUITEM" : "ENABLE_AUTOCONNECT_GROUP_MENUITEM";
  look.powerCycleEnabled = facts.hubCyclesPower;
  return look;
}

DeviceMenuLook deviceMenuLook(const DeviceMenuFacts& facts) {
  DeviceMenuLook look;
  look.offerVirtualPort = facts.driverVersion > kVirtualPortDriver && facts.assignItemWanted;
  look.virtualPortLabel = facts.hasAssignedPort ? "UNASSIGN_VIRTUAL_PORT_DEVICE_MENU_ITEM"
                                                : "ASSIGN_VIRTUAL_PORT_DEVICE_MENU_ITEM";
  // An assigned port can be released whatever the device's state; without one, assigning needs a
  // device that this client uses and that has a virtual port, which is checked below.
  look.virtualPortEnabled = facts.hasAssignedPort;
  if (facts.groupState != itemstate::kInUse) {
    look.useLabel = "CONNECT_ONCE_GROUP_MENUITEM";
  } else if (!facts.groupUsedByThisClient) {
    look.useLabel = "DEVICE_IN_USE_MENU_ITEM";
    look.useEnabled = false;
  } else if (facts.deviceState == itemstate::kInUse) {
    look.useLabel = "STOP_USING_MENU_ITEM";
    if (facts.virtualPort != 0) look.virtualPortEnabled = true;
  } else {
    look.useLabel = "USE_MENU_ITEM";
  }
  if (!look.offerVirtualPort) look.virtualPortEnabled = false;
  return look;
}

wxString hubWebAddress(const wxString& address, bool stripScopeId) {
  wxString web;
  // A colon is taken as the sign of an IPv6 address, so a host name must come without a port.
  if (address.Contains(":")) {
    wxString escaped = address;
    escaped.Replace("%", "%25");
    web = "https://[" + escaped + "]/";
  } else {
    web = "https://" + address + "/";
  }
  // For "A:B%3" the bracketed part is "[A:B%253]/" with the scope kept and "[A:B]" once it is cut.
  if (stripScopeId && web.Contains("[") && web.Contains("%")) web = web.BeforeFirst('%') + "]";
  return web;
}
