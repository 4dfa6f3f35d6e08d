/*
 * Chooses a popup menu by the kind of record a tree item carries and sets its entries just before
 * it opens. For groups and devices, state, settings and related records are gathered into a facts
 * structure, a rule function turns that into labels and enabled states, and the result is applied
 * to the menu. Because the menus are reused, what was set for one item stays until a later
 * preparation replaces it. Entries are looked up on each preparation and skipped when the menu
 * does not hold them.
 */
#include "ContextMenus.h"

#include <wx/menu.h>
#include <wx/xrc/xmlres.h>

#include "HubTree.h"
#include "MenuRules.h"
#include "SortedTreeCtrl.h"
#include "TreeItemData.h"
#include "core/Application.h"
#include "core/Language.h"
#include "engine/AssignedVirtualPorts.h"
#include "engine/HubNames.h"

namespace {

constexpr std::int32_t kConnecting = 3;

// The item of that layout name, when the settings left it in the menu.
wxMenuItem* itemOf(wxMenu* menu, const char* name) { return menu->FindItem(XRCID(name)); }

// A rule counts as on only when its value is "1" exactly.
bool ruleOn(Application& application, const wxString& key) {
  // Starts empty, so a read that leaves it untouched counts as off.
  wxString value;
  application.configReadString(key, value);
  return value == "1";
}

}  // namespace

ContextMenus::ContextMenus(SortedTreeCtrl* treeCtrl, const HubTree& hubTree,
                           Application* engine, wxMenu* server, wxMenu* device, wxMenu* group)
    : tree(treeCtrl),
      hubs(hubTree),
      application(engine),
      serverMenu(server),
      deviceMenu(device),
      groupMenu(group) {}

// Defined here, where wxMenuItem is a complete type, as the unique_ptr member needs in order to
// delete it.
ContextMenus::~ContextMenus() = default;

void ContextMenus::showFor(const wxTreeItemId& item) {
  if (!item.IsOk()) return;
  // Comes before the root check, so the root is selected too although it opens no menu.
  tree->SelectItem(item, true);
  if (item == hubs.root()) return;
  if (const auto* hub = recordAs<ConnectionTreeItemData>(*tree, item, TREE_ITEM_HUB)) {
    prepareHubMenu(hub->hub);
    tree->PopupMenu(serverMenu);
  } else if (const auto* group = recordAs<GroupTreeItemData>(*tree, item, TREE_ITEM_GROUP)) {
    prepareGroupMenu(group->group);
    tree->PopupMenu(groupMenu);
  } else if (recordAs<DeviceTreeItemData>(*tree, item, TREE_ITEM_DEVICE)) {
    if (prepareDeviceMenu(item)) tree->PopupMenu(deviceMenu);
  }
}

void ContextMenus::prepareHubMenu(const ConnectionEvent& hub) {
  if (wxMenuItem* rename = itemOf(serverMenu, "renameServerMenuItem")) {
    rename->Enable(!hub.serverSerial.empty() && hub.state != kConnecting);
  }
}

void ContextMenus::prepareGroupMenu(const GroupEvent& group) {
  // The group's and the hub's rule keys are both built from this qualified name; the
  // "/AutoShare/All" rule does not depend on it.
  const wxString hubName =
      qualifyHubName(application->qualifyByName, application->qualifyByInterface,
                     group.serverName, group.serverSerial, group.serverInterfaceName);
  GroupMenuFacts facts;
  facts.state = group.state;
  facts.usedByThisClient = group.isUsedByThisClient();
  facts.groupRuleOn = ruleOn(*application, autoConnectKey(hubName, group.group));
  facts.hubRuleOn = ruleOn(*application, autoShareKey(hubName));
  facts.allRuleOn = ruleOn(*application, "/AutoShare/All");
  // When no hub record is found, hubCyclesPower keeps the default of GroupMenuFacts.
  if (const auto* hub = recordAs<ConnectionTreeItemData>(
          *tree, hubs.findHubItem(group.connectionId), TREE_ITEM_HUB)) {
    facts.hubCyclesPower = firmwareCyclesGroupPower(hub->hub.serverMajor, hub->hub.serverMinor,
                                                    hub->hub.serverRevision);
  }
  const GroupMenuLook look = groupMenuLook(facts);
  if (wxMenuItem* autoConnect = itemOf(groupMenu, "enableAutoConnectGroupMenuItem")) {
    autoConnect->SetItemLabel(translate(look.autoConnectLabel));
    autoConnect->Enable(true);
  }
  if (wxMenuItem* powerCycle = itemOf(groupMenu, "groupPowerCycleMenuItem")) {
    powerCycle->Enable(look.powerCycleEnabled);
  }
  if (wxMenuItem* use = itemOf(groupMenu, "connectOnceGroupMenuItem")) {
    // With an empty label the item keeps the text it already has, possibly one set for an earlier
    // group.
    if (!look.useLabel.empty()) use->SetItemLabel(translate(look.useLabel));
    use->Enable(look.useEnabled);
  }
}

bool ContextMenus::prepareDeviceMenu(const wxTreeItemId& deviceItem) {
  const auto* device = recordAs<DeviceTreeItemData>(*tree, deviceItem, TREE_ITEM_DEVICE);
  // The parent is asked for only once the device record is found. A null group thus covers both
  // failures, and the return below comes before the menu is touched.
  const auto* group =
      device ? recordAs<GroupTreeItemData>(*tree, tree->GetItemParent(deviceItem), TREE_ITEM_GROUP)
             : nullptr;
  if (!group) return false;
  const DeviceEvent& record = device->device;
  DeviceMenuFacts facts;
  facts.groupState = group->group.state;
  facts.groupUsedByThisClient = group->group.isUsedByThisClient();
  facts.deviceState = record.state;
  facts.virtualPort = record.virtualPort;
  facts.driverVersion = application->getDriverVersion();
  facts.assignItemWanted = application->configReadBool("/General/AssignDeviceMenuItem", false);
  facts.hasAssignedPort = hasAssignedVirtualPort(*application, record.serverSerial, record.address);
  const DeviceMenuLook look = deviceMenuLook(facts);
  // Must run before the lookups below: FindItem cannot see the item while it is detached, so an
  // item put back later would show its old label and state.
  placeVirtualPortItem(look.offerVirtualPort);
  if (wxMenuItem* use = itemOf(deviceMenu, "shareMenuItem")) {
    use->SetItemLabel(translate(look.useLabel));
    use->Enable(look.useEnabled);
  }
  if (wxMenuItem* port = itemOf(deviceMenu, "deviceAssignVirtualPortMenuItem")) {
    port->SetItemLabel(translate(look.virtualPortLabel));
    port->Enable(look.virtualPortEnabled);
  }
  if (wxMenuItem* rename = itemOf(deviceMenu, "deviceNicknameMenuItem")) rename->Enable(true);
  return true;
}

// The item belongs either to the menu or to virtualPortMenuItem. Release gives it up as Append
// takes it over; Remove detaches it without deleting it, and reset keeps it. Repeating a call with
// the same value changes nothing, and when the item is in neither place both branches do nothing.
// An item put back goes to the end of the menu.
void ContextMenus::placeVirtualPortItem(bool offered) {
  if (offered && virtualPortMenuItem) {
    deviceMenu->Append(virtualPortMenuItem.release());
  } else if (!offered && !virtualPortMenuItem) {
    if (wxMenuItem* item = itemOf(deviceMenu, "deviceAssignVirtualPortMenuItem")) {
      virtualPortMenuItem.reset(deviceMenu->Remove(item));
    }
  }
}
