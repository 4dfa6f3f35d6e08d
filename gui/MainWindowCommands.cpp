/*
 * Turns the window's menu choices into payloads for the event bus. The hub, group and device
 * handlers find their target when they run, from the tree's focused item and its record, or from
 * the whole selection for auto-connect, and copy the fields they need. The rename handlers share
 * one path: stored name from the settings, initial text from the local name rules, prompt, then an
 * event if the name changed. Creating the support file and opening the web page are done here
 * directly, through the application and the browser.
 */
#include "MainWindowCommands.h"

#include <wx/frame.h>
#include <wx/log.h>
#include <wx/textdlg.h>
#include <wx/utils.h>
#include <wx/xrc/xmlres.h>

#include <optional>

#include "ContextMenus.h"
#include "LocalNameRules.h"
#include "MenuRules.h"
#include "SortedTreeCtrl.h"
#include "TreeItemData.h"
#include "core/Application.h"
#include "core/ConfigKey.h"
#include "core/EventBus.h"
#include "core/Language.h"
#include "core/TextHelpers.h"

namespace {

constexpr std::uint32_t kGroupPowerCycle = 1;

// The new name, or nothing when the prompt was cancelled or its text left as it was.
std::optional<wxString> askLocalName(wxWindow* parent, const char* messageKey,
                                     const wxString& initial) {
  wxTextEntryDialog prompt(parent, translate(messageKey), "Remoxa Manager", initial,
                           wxOK | wxCANCEL);
  // Emptying a prompt that had text returns an empty name, which is not the same as nothing; the
  // callers post it.
  if (prompt.ShowModal() != wxID_OK || prompt.GetValue() == initial) return std::nullopt;
  return prompt.GetValue();
}

wxString storedValue(Application& application, const wxString& key) {
  wxString value;
  application.configReadString(key, value);
  return value;
}

}  // namespace

MainWindowCommands::MainWindowCommands(wxFrame* mainFrame, SortedTreeCtrl* treeCtrl,
                                       ContextMenus& contextMenus, Application* engine)
    : frame(mainFrame), tree(treeCtrl), menus(contextMenus), application(engine) {
  // Bound on the frame rather than on the tree: tree events are command events and climb to the
  // parent windows, and the id picks those of this control.
  frame->Bind(wxEVT_TREE_ITEM_RIGHT_CLICK, &MainWindowCommands::handleTreeItemRightClick, this,
              XRCID("treeCtrl"));
  frame->Bind(wxEVT_TREE_ITEM_MENU, &MainWindowCommands::handleTreeItemMenu, this,
              XRCID("treeCtrl"));
  const std::pair<const char*, void (MainWindowCommands::*)(wxCommandEvent&)> items[] = {
      {"menuItemCreateSupportFile", &MainWindowCommands::handleCreateSupportFileMenuitemClick},
      {"menuItemConnectWebUi", &MainWindowCommands::handleClickConnectWebUi},
      {"renameServerMenuItem", &MainWindowCommands::handleRenameServerMenuitemClick},
      {"knownHubMenuItem", &MainWindowCommands::handleKnownHubMenuitemClick},
      {"hideHubMenuItem", &MainWindowCommands::handleHideHubMenuitemClick},
      {"enableAutoConnectGroupMenuItem",
       &MainWindowCommands::handleEnableAutoConnectGroupMenuitemClick},
      {"renameGroupMenuItem", &MainWindowCommands::handleRenameGroupMenuitemClick},
      {"deviceNicknameMenuItem", &MainWindowCommands::handleDeviceNicknameMenuitemClick},
      {"devicePowerCycleMenuItem", &MainWindowCommands::handlePowerCycleMenuitemClick},
      {"groupPowerCycleMenuItem", &MainWindowCommands::handlePowerCycleMenuitemClick},
  };
  for (const auto& [name, handler] : items) frame->Bind(wxEVT_MENU, handler, this, XRCID(name));
}

void MainWindowCommands::handleTreeItemRightClick(wxTreeEvent& event) {
  // Set before the menu is shown, so that a menu event arriving while it is still open is already
  // taken for a repeat.
  rightClickHandled = true;
  menus.showFor(event.GetItem());
  // Where no menu event follows, the next one is a request of its own.
  CallAfter([this] { rightClickHandled = false; });
}

void MainWindowCommands::handleTreeItemMenu(wxTreeEvent& event) {
  if (rightClickHandled) {
    // One right-click excuses one menu event; the next press of the menu key shows its menu again.
    rightClickHandled = false;
    return;
  }
  menus.showFor(event.GetItem());
}

void MainWindowCommands::handleCreateSupportFileMenuitemClick(wxCommandEvent&) {
  wxString result;
  {
    // The busy cursor lasts until this block ends, so it is gone before the message is posted.
    wxBusyCursor busy;
    result = application->CreateSupportZip(getSystemDescription());
  }
  // The result is taken as an error text if it has this prefix, else as the place of the file:
  // "ERROR: x" is shown as "ERROR: x, unable to write support file".
  const wxString message = result.StartsWith("ERROR:")
                               ? wxString::Format("%s, unable to write support file", result)
                               : wxString::Format("Support file written to %s", result);
  postEvent<EVT_DISPLAY_SINGLE_MESSAGE_BOX>(MessageBoxEvent(message, wxOK));
}

void MainWindowCommands::handleClickConnectWebUi(wxCommandEvent&) {
  auto* hub = recordAs<ConnectionTreeItemData>(*tree, tree->GetFocusedItem(), TREE_ITEM_HUB);
  if (!hub) return;
  ConnectionEvent& record = hub->hub;
  // Writes into the tree's own record, so an address found once is there for the next click. If
  // none is found, the host serves instead.
  if (record.peer.empty()) record.peer = application->getConnectionIpAsString(record.connectionId);
  const wxString address = record.peer.empty() ? record.host : record.peer;
  const wxString web =
      hubWebAddress(address, application->configReadBool("/General/StripScopeId", true));
  if (!wxLaunchDefaultBrowser(web, wxBROWSER_NEW_WINDOW | wxBROWSER_NOBUSYCURSOR)) {
    wxLogger(wxLOG_Error, __FILE__, __LINE__, "GUIController::handleClickConnectWebUi",
             wxLOG_COMPONENT)
        .Log("Unable to launch default browser");
  }
}

void MainWindowCommands::handleRenameServerMenuitemClick(wxCommandEvent&) {
  const auto* hub = recordAs<ConnectionTreeItemData>(*tree, tree->GetFocusedItem(), TREE_ITEM_HUB);
  if (!hub) return;
  RenameServerPayload rename;
  rename.serverSerial = hub->hub.serverSerial;
  const wxString initial = initialHubName(
      storedValue(*application, hubLocalNameKey(rename.serverSerial)), hub->hub.serverName);
  hub = nullptr;  // the record may be replaced while the prompt is open
  const auto name = askLocalName(frame, "RENAME_SERVER_MSG", initial);
  if (!name) return;
  rename.serverName = *name;
  postEvent<EVT_RENAME_HUB>(rename);
}

void MainWindowCommands::handleRenameGroupMenuitemClick(wxCommandEvent&) {
  const wxTreeItemId item = tree->GetFocusedItem();
  // Selecting can send selection events at once, so the record is looked up only afterwards.
  if (item.IsOk()) tree->SelectItem(item, true);
  const auto* group = recordAs<GroupTreeItemData>(*tree, item, TREE_ITEM_GROUP);
  if (!group) return;
  AddressConnIdStringPayload rename;
  // For a group the address field carries the group number, which also goes into the settings key.
  rename.address = group->group.group;
  rename.connectionId = group->group.connectionId;
  const wxString initial = initialGroupName(
      storedValue(*application, groupLocalNameKey(group->group.serverSerial, rename.address)),
      group->group.localName, group->group.nickname);
  group = nullptr;  // the record may be replaced while the prompt is open
  const auto name = askLocalName(frame, "RENAME_GROUP_MSG", initial);
  if (!name) return;
  rename.string = *name;
  postEvent<EVT_SET_GROUP_NICKNAME>(rename);
}

void MainWindowCommands::handleDeviceNicknameMenuitemClick(wxCommandEvent&) {
  const auto* device =
      recordAs<DeviceTreeItemData>(*tree, tree->GetFocusedItem(), TREE_ITEM_DEVICE);
  if (!device) return;
  // A reference into the tree's record: it ends with that record, so everything taken from it must
  // be copied before the prompt opens.
  const DeviceEvent& record = device->device;
  AddressConnIdStringPayload rename;
  rename.address = record.address;
  rename.connectionId = record.connectionId;
  // Looked up by the device's ids, serial and address; the connection plays no part in the key.
  const wxString stored = storedValue(
      *application,
      deviceLocalNameKey(record.idVendor, record.idProduct, record.deviceSerial, record.address));
  const wxString initial = initialDeviceName(stored, record.localName, record.product);
  device = nullptr;  // the record may be replaced while the prompt is open
  const auto name = askLocalName(frame, "PLEASE_ENTER_NICKNAME_FOR_DEVICE", initial);
  if (!name) return;
  rename.string = *name;
  postEvent<EVT_SET_DEVICE_NICKNAME>(rename);
}

template <int Id>
void MainWindowCommands::addHubToList(const wxString& listKey, bool byPeer) {
  const auto* hub = recordAs<ConnectionTreeItemData>(*tree, tree->GetFocusedItem(), TREE_ITEM_HUB);
  if (!hub) return;
  HostPortPayload entry;
  // A known hub is listed by its peer, a hidden one by its host; with that text empty or the port
  // zero nothing is posted.
  entry.host = byPeer ? hub->hub.peer : hub->hub.host;
  entry.port = hub->hub.port;
  if (entry.host.empty() || entry.port == 0) return;
  // The added commas make only whole entries match: ",hub1:80," is not found in
  // ",myhub1:80,hub1:8000,", though the bare "hub1:80" would be. They also let the first and last
  // entries match.
  const wxString list = "," + application->configReadStringValue(listKey, "") + ",";
  const wxString needle = wxString::Format(",%s:%u,", entry.host, static_cast<unsigned>(entry.port));
  if (list.Contains(needle)) return;
  postEvent<Id>(entry);
}

void MainWindowCommands::handleKnownHubMenuitemClick(wxCommandEvent&) {
  addHubToList<EVT_KNOWN_HUB_ADD>("/Settings/ManualHubs", true);
}

void MainWindowCommands::handleHideHubMenuitemClick(wxCommandEvent&) {
  addHubToList<EVT_HIDDEN_HUB_ADD>("/Settings/HiddenHubs", false);
}

void MainWindowCommands::handleEnableAutoConnectGroupMenuitemClick(wxCommandEvent&) {
  wxArrayTreeItemIds selected;
  tree->GetSelections(selected);
  for (const wxTreeItemId item : selected) {
    const auto* group = recordAs<GroupTreeItemData>(*tree, item, TREE_ITEM_GROUP);
    // Items that are not groups are passed over; each group posts an event of its own, with the
    // state its record holds now.
    if (!group) continue;
    ToggleAutoUseGroupPayload toggle;
    toggle.serverSerial = group->group.serverSerial;
    toggle.serverName = group->group.serverName;
    toggle.serverInterfaceName = group->group.serverInterfaceName;
    toggle.group = group->group.group;
    toggle.connectionId = group->group.connectionId;
    toggle.state = group->group.state;
    postEvent<EVT_TOGGLE_AUTO_USE_GROUP>(toggle);
  }
}

void MainWindowCommands::handlePowerCycleMenuitemClick(wxCommandEvent&) {
  const wxTreeItemId item = tree->GetFocusedItem();
  // The device is tried first and has its own event without a type; a group sends its number as
  // the address together with the cycle type. Any other item posts nothing.
  if (const auto* device = recordAs<DeviceTreeItemData>(*tree, item, TREE_ITEM_DEVICE)) {
    QualifiedAddressPayload port;
    port.address = device->device.address;
    port.connectionId = device->device.connectionId;
    postEvent<EVT_POWER_CYCLE_DEVICE>(port);
  } else if (const auto* group = recordAs<GroupTreeItemData>(*tree, item, TREE_ITEM_GROUP)) {
    PowerCyclePayload cycle;
    cycle.address = group->group.group;
    cycle.connectionId = group->group.connectionId;
    cycle.powerCycleType = kGroupPowerCycle;
    postEvent<EVT_POWER_CYCLE_V2>(cycle);
  }
}
