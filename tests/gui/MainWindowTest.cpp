// The main window in-process, as the engine's reports shape it: hub, group and device items
// with their labels, icons and order, the status bar, the details pane of the focused item,
// the refresh, the client-id prompt, the use toggles and the menus as the settings trim
// them. A real desktop application object on a virtual display (xvfb-run); the application
// is a stand-alone one on a settings file of the test's own, and the reports are posted
// as the engine posts them.
#include <signal.h>
#include <spawn.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/taskbar.h>
#include <wx/textdlg.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/utils.h>
#include <wx/xrc/xmlres.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "core/EventBus.h"
#include "core/Language.h"
#include "core/payloads/AddressConnIdStringPayload.h"
#include "core/payloads/BindAckEvent.h"
#include "core/payloads/EmptyPayload.h"
#include "gui/GUIController.h"
#include "gui/SortedTreeCtrl.h"
#include "gui/TreeItemData.h"
#include "gui/TreeLabels.h"
#include "gui/dialogs/StatisticsViewer.h"
#include "testbed/support/StandaloneApplication.h"
#include "testbed/support/TempDir.h"
#include "tests/engine/EventRecorder.h"
#include "tests/gui/MainWindowFixture.h"
#include "tests/support/ChildProcesses.h"
#include "tests/support/EventLoop.h"

namespace {

struct Item {
  wxString label;
  int image;
  bool operator==(const Item& other) const { return label == other.label && image == other.image; }
};

void PrintTo(const Item& item, std::ostream* out) {
  *out << "[" << item.label.utf8_string() << "|" << item.image << "]";
}

// Runs `answer` on the client-id prompt from inside its own modal loop.
void whenPromptOpens(const std::function<void(wxTextEntryDialog&)>& answer) {
  whenModalOpens<wxTextEntryDialog>(answer);
}

bool hasDoubledSeparator(const wxMenu& menu) {
  bool previous = false;
  for (const wxMenuItem* item : menu.GetMenuItems()) {
    if (item->IsSeparator() && previous) return true;
    previous = item->IsSeparator();
  }
  return false;
}

// A system-tray panel of its own (trayer) on the test's display, while it lives.
class TrayPanel {
 public:
  TrayPanel() {
    char* const arguments[] = {const_cast<char*>("trayer"), const_cast<char*>("--edge"),
                               const_cast<char*>("bottom"), nullptr};
    if (posix_spawnp(&pid, "trayer", nullptr, nullptr, arguments, environ) != 0) pid = 0;
  }
  ~TrayPanel() {
    if (pid == 0) return;
    kill(pid, SIGTERM);
    e2e::reap(pid);
  }
  TrayPanel(const TrayPanel&) = delete;
  TrayPanel& operator=(const TrayPanel&) = delete;
  // Whether it started and now offers the tray.
  bool offered() const {
    return pid != 0 && pumpUntil([] { return wxTaskBarIcon::IsAvailable(); });
  }

 private:
  pid_t pid = 0;
};

// The statistics viewers that are open: shown and not on their way out.
std::vector<StatisticsViewer*> openViewers() {
  std::vector<StatisticsViewer*> viewers;
  for (wxWindow* window : wxTopLevelWindows) {
    auto* viewer = dynamic_cast<StatisticsViewer*>(window);
    if (viewer && viewer->IsShown() && !viewer->IsBeingDeleted()) viewers.push_back(viewer);
  }
  return viewers;
}

class MainWindow : public MainWindowFixture {
 protected:
  std::vector<Item> children(const wxTreeItemId& parent) const {
    std::vector<Item> items;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = tree().GetFirstChild(parent, cookie); child.IsOk();
         child = tree().GetNextChild(parent, cookie)) {
      items.push_back({tree().GetItemText(child), tree().GetItemImage(child)});
    }
    return items;
  }
  wxString status(int field) const { return controller->statusBarOf()->GetStatusText(field); }
  // The pane's rows as "label|value", without the empty ones at the end.
  std::vector<wxString> paneRows() const {
    std::vector<wxString> rows;
    for (int row = 0; row < 15; ++row) {
      rows.push_back(controller->detailsPane().label(row)->GetLabelText() + "|" +
                     controller->detailsPane().value(row)->GetLabelText());
    }
    while (!rows.empty() && rows.back() == "|") rows.pop_back();
    return rows;
  }
};

}  // namespace

TEST_F(MainWindow, HubsAreSortedByStateThenLabelAndCountedInTheStatusBar) {
  open();
  EXPECT_EQ(status(0), "Working...");
  EXPECT_EQ(status(1), "No hub(s) found");
  EXPECT_EQ(tree().GetItemText(root()), "Remoxa Hubs");

  post<EVT_CONNECTION_STATE>(hub(1, "zeta"));
  EXPECT_EQ(status(0), "Ready");
  EXPECT_EQ(status(1), "1 Hub active, 1 total");
  EXPECT_TRUE(tree().IsExpanded(root())) << "one hub: the root opens";

  post<EVT_CONNECTION_STATE>(hub(2, "alpha", CONN_STATE_CLOSED));
  post<EVT_CONNECTION_STATE>(hub(3, "beta"));
  ConnectionEvent unencrypted = hub(4, "gamma", CONN_STATE_CONNECTING);
  unencrypted.secure = false;
  post<EVT_CONNECTION_STATE>(unencrypted);
  EXPECT_EQ(children(root()), (std::vector<Item>{{"beta", kImageHubSecure},
                                                 {"zeta", kImageHubSecure},
                                                 {"Connecting to gamma...", kImageHubConnecting},
                                                 {"alpha", kImageHubClosed}}));
  EXPECT_EQ(status(1), "2 Hubs active, 4 total");

  // A hub whose names are all empty is known by its address.
  ConnectionEvent nameless = hub(5, "");
  nameless.serverSerial.clear();
  nameless.state = CONN_STATE_CLOSED;
  post<EVT_CONNECTION_STATE>(nameless);
  EXPECT_EQ(children(root())[3], (Item{"127.0.0.1:18574", kImageHubClosed}));
}

TEST_F(MainWindow, AClosedHubLosesItsItemsAndARefreshRemovesItButNotAFailedOne) {
  open();
  EventRecorder<EVT_LOOKUP_CONTROL> lookups;
  post<EVT_CONNECTION_STATE>(hub(1, "lab"));
  post<EVT_CONNECTION_STATE>(hub(2, "desk", CONN_STATE_FAILED));
  post<EVT_GROUP_INFO>(group(1, 1, 1, "Bench"));
  post<EVT_DEVICE_INFO>(device(1, 11, 1, "Stick"));
  const wxTreeItemId lab = controller->hubTree().findHubItem(1);
  ASSERT_EQ(children(lab).size(), 1u);
  post<EVT_CONNECTION_STATE>(hub(1, "lab", CONN_STATE_CLOSED));
  EXPECT_TRUE(children(lab).empty());
  EXPECT_EQ(tree().GetItemImage(lab), kImageHubClosed);
  EXPECT_EQ(children(root()),
            (std::vector<Item>{{"desk", kImageHubClosed}, {"lab", kImageHubClosed}}));

  post<EVT_REFRESH_HUBS>(EmptyPayload());
  EXPECT_EQ(children(root()), (std::vector<Item>{{"desk", kImageHubClosed}}));
  ASSERT_EQ(lookups.payloads.size(), 1u);
  EXPECT_EQ(lookups.payloads[0].state, 2);
  EXPECT_EQ(lookups.payloads[0].serviceName, "");
}

TEST_F(MainWindow, HiddenHubsGoAtOnceAndUnauthorizedOnesWhenTheSettingSaysSo) {
  open();
  post<EVT_CONNECTION_STATE>(hub(1, "lab"));
  ConnectionEvent hidden = hub(1, "lab", CONN_STATE_CLOSED);
  hidden.clientError = 4;
  post<EVT_CONNECTION_STATE>(hidden);
  EXPECT_TRUE(children(root()).empty());

  app.configWriteBool("/General/HideUnathorized", true);
  post<EVT_CONNECTION_STATE>(hub(2, "desk"));
  post<EVT_CONNECTION_STATE>(hub(2, "desk", CONN_STATE_FAILED));
  EXPECT_TRUE(children(root()).empty());
  EXPECT_EQ(status(1), "0 Hubs active, 0 total");
}

TEST_F(MainWindow, DevicesFindTheirGroupsAndMoveBetweenThem) {
  open();
  post<EVT_CONNECTION_STATE>(hub(1, "lab"));
  const wxTreeItemId lab = controller->hubTree().findHubItem(1);
  // Before its group: a placeholder, which the group's report labels.
  post<EVT_DEVICE_INFO>(device(1, 11, 2, "Stick"));
  EXPECT_EQ(children(lab), (std::vector<Item>{{"", kImageGroup}}));
  post<EVT_GROUP_INFO>(group(1, 2, 1, "Desk"));
  EXPECT_EQ(children(lab), (std::vector<Item>{{"Desk ", kImageGroup}}));
  const wxTreeItemId desk = controller->hubTree().findGroupItem(1, 2);
  EXPECT_EQ(children(desk), (std::vector<Item>{{"Stick ", kImageMassStorage}}));

  // Group 0 is never shown; a device of another hub id is not shown at all.
  post<EVT_DEVICE_INFO>(device(1, 12, 0, "Loose"));
  post<EVT_DEVICE_INFO>(device(9, 13, 2, "Stray"));
  EXPECT_FALSE(controller->hubTree().findDeviceItem(12, 1).IsOk());
  EXPECT_FALSE(controller->hubTree().findDeviceItem(13, 9).IsOk());

  // A new report keeps the icon; a new group moves the device; state 0 removes it.
  DeviceEvent renamed = device(1, 11, 2, "Printer?");
  renamed.firstInterfaceClass = 7;
  renamed.localName = "Backup & more";
  post<EVT_DEVICE_INFO>(renamed);
  EXPECT_EQ(children(desk), (std::vector<Item>{{"Backup & more ", kImageMassStorage}}));
  post<EVT_GROUP_INFO>(group(1, 3, 1, "Other"));
  post<EVT_DEVICE_INFO>(device(1, 11, 3, "Stick"));
  EXPECT_TRUE(children(desk).empty());
  EXPECT_EQ(children(controller->hubTree().findGroupItem(1, 3)),
            (std::vector<Item>{{"Stick ", kImageMassStorage}}));
  post<EVT_DEVICE_INFO>(device(1, 11, 3, "Stick", 0));
  EXPECT_FALSE(controller->hubTree().findDeviceItem(11, 1).IsOk());
  post<EVT_GROUP_INFO>(group(1, 3, 0, "Other"));
  EXPECT_EQ(children(lab), (std::vector<Item>{{"Desk ", kImageGroup}}));
}

TEST_F(MainWindow, ThePaneDescribesTheFocusedItem) {
  open();
  EXPECT_EQ(paneRows(), (std::vector<wxString>{"Remoxa|", "Manager|Version 3.1.39.4",
                                               "Client ID|desk-1", "|", "Connection|Summary"}));
  ConnectionEvent lab = hub(1, "lab & co");
  lab.modelName = "RX-8";
  post<EVT_CONNECTION_STATE>(lab);
  post<EVT_CONNECTION_STATE>(hub(2, "desk", CONN_STATE_CLOSED));
  EXPECT_EQ(paneRows().back(), "1|Unable to connect") << "ascending order of the texts";

  focus(controller->hubTree().findHubItem(1));
  const std::vector<wxString> rows = paneRows();
  ASSERT_GE(rows.size(), 8u);
  EXPECT_EQ(rows[0], "State:|Active (secure)");
  EXPECT_EQ(rows[2], "Name:|lab & co") << "an ampersand shows as itself";
  EXPECT_EQ(rows[5], "Address:|127.0.0.1");
  EXPECT_EQ(controller->detailsPane().value(0)->GetForegroundColour(), wxColour(0, 128, 0));

  post<EVT_GROUP_INFO>(group(1, 1, 1, "Bench"));
  post<EVT_DEVICE_INFO>(device(1, 11, 1, "Stick"));
  const wxTreeItemId stick = controller->hubTree().findDeviceItem(11, 1);
  focus(stick);
  EXPECT_EQ(paneRows()[1], "Product:|Stick");
  // The path is kept up to its first comma, and shown once the device is ours.
  AddressConnIdStringPayload path;
  path.address = 11;
  path.connectionId = 1;
  path.string = "3-1,extra";
  post<EVT_DEVICE_USB_PATH>(path);
  BindAckEvent ack;
  ack.address = 11;
  ack.connectionId = 1;
  ack.speed = 2;
  post<EVT_DEVICE_BIND_ACK>(ack);
  const auto* record = recordAs<DeviceTreeItemData>(tree(), stick, TREE_ITEM_DEVICE);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->device.usbPath, "3-1");
  EXPECT_EQ(record->device.speed, 2);
}

TEST_F(MainWindow, UseTogglesAskForTheGroupOrTheDeviceAsTheirStateAllows) {
  open();
  EventRecorder<EVT_USE_GROUP> groupUses;
  EventRecorder<EVT_STOP_USING_GROUP> groupStops;
  EventRecorder<EVT_USE_DEVICE> deviceUses;
  EventRecorder<EVT_STOP_USING_DEVICE> deviceStops;
  post<EVT_CONNECTION_STATE>(hub(1, "lab"));
  post<EVT_GROUP_INFO>(group(1, 1, 1, "Bench"));
  post<EVT_DEVICE_INFO>(device(1, 11, 1, "Stick"));
  const wxTreeItemId stick = controller->hubTree().findDeviceItem(11, 1);

  // A free device of a free group: the whole group, by a double click on the device.
  tree().ExpandAll();
  tree().EnsureVisible(stick);
  pump();
  wxRect box;
  ASSERT_TRUE(tree().GetBoundingRect(stick, box, true));
  wxUIActionSimulator mouse;
  mouse.MouseMove(tree().ClientToScreen(box.GetPosition() + wxPoint(box.width / 2, box.height / 2)));
  pump();
  mouse.MouseDblClick();
  ASSERT_TRUE(pumpUntil([&] { return !groupUses.payloads.empty(); }));
  EXPECT_EQ(groupUses.payloads[0].group, 1u);
  EXPECT_TRUE(deviceUses.payloads.empty());

  // Ours: the device is released; the group too.
  GroupEvent held = group(1, 1, 2, "Bench");
  post<EVT_GROUP_INFO>(held);
  DeviceEvent inUse = device(1, 11, 1, "Stick", 2);
  post<EVT_DEVICE_INFO>(inUse);
  focus(controller->hubTree().findDeviceItem(11, 1));
  controller->toggleDeviceUse();
  focus(controller->hubTree().findGroupItem(1, 1));
  controller->toggleGroupUse();
  pump();
  ASSERT_EQ(deviceStops.payloads.size(), 1u);
  EXPECT_EQ(deviceStops.payloads[0].address, 11u);
  EXPECT_EQ(groupStops.payloads.size(), 1u);

  // A free device of a group we hold is used alone.
  post<EVT_DEVICE_INFO>(device(1, 11, 1, "Stick", 1));
  focus(controller->hubTree().findDeviceItem(11, 1));
  controller->toggleDeviceUse();
  pump();
  EXPECT_EQ(deviceUses.payloads.size(), 1u);

  // Another client's: nothing.
  GroupEvent theirs = group(1, 1, 2, "Bench");
  theirs.boundConnectionUUID[0] = 7;
  post<EVT_GROUP_INFO>(theirs);
  DeviceEvent elsewhere = device(1, 11, 1, "Stick", 2);
  elsewhere.boundConnectionUUID[0] = 7;
  post<EVT_DEVICE_INFO>(elsewhere);
  focus(controller->hubTree().findDeviceItem(11, 1));
  controller->toggleDeviceUse();
  focus(controller->hubTree().findGroupItem(1, 1));
  controller->toggleGroupUse();
  pump();
  EXPECT_EQ(groupUses.payloads.size(), 1u);
  EXPECT_EQ(groupStops.payloads.size(), 1u);
  EXPECT_EQ(deviceUses.payloads.size(), 1u);
  EXPECT_EQ(deviceStops.payloads.size(), 1u);
  EXPECT_EQ(tree().GetItemText(controller->hubTree().findDeviceItem(11, 1)),
            "Stick (In use by  at ::)");
}

TEST_F(MainWindow, ASelectionHoldsItemsOfOneKind) {
  open();
  post<EVT_CONNECTION_STATE>(hub(1, "lab"));
  post<EVT_CONNECTION_STATE>(hub(2, "desk"));
  post<EVT_GROUP_INFO>(group(1, 1, 1, "Bench"));
  tree().UnselectAll();
  tree().SelectItem(controller->hubTree().findHubItem(1));
  tree().SelectItem(controller->hubTree().findHubItem(2));
  pump();
  wxArrayTreeItemIds selected;
  EXPECT_EQ(tree().GetSelections(selected), 2u);
  tree().SelectItem(controller->hubTree().findGroupItem(1, 1));
  pump();
  EXPECT_EQ(tree().GetSelections(selected), 0u);
}

TEST_F(MainWindow, TheClientIdPromptStoresAnIdAndAnnouncesIt) {
  app.configWriteString("/Settings/ClientId", "");
  EventRecorder<EVT_CLIENT_ID_CHANGED> changes;
  EventRecorder<EVT_REFRESH_HUBS> refreshes;
  whenPromptOpens([](wxTextEntryDialog& prompt) {
    prompt.SetValue("");
    prompt.EndModal(wxID_OK);  // an empty id: asked again
    whenPromptOpens([](wxTextEntryDialog& again) {
      again.SetValue("desk-2");
      again.EndModal(wxID_OK);
    });
  });
  open();
  EXPECT_EQ(app.configReadStringValue("/Settings/ClientId", ""), "desk-2");
  EXPECT_EQ(changes.payloads.size(), 1u);
  EXPECT_EQ(refreshes.payloads.size(), 1u);
  EXPECT_TRUE(controller->mainFrame()->IsShown());
  EXPECT_EQ(controller->mainFrame()->GetTitle(),
            wxString::FromUTF8("Remoxa\xC2\xAE Manager - desk-2"));
}

TEST_F(MainWindow, AnIdStoredMeanwhileEndsThePromptAndAHalfTypedOneIsNeverStored) {
  app.configWriteString("/Settings/ClientId", "");
  whenPromptOpens([&](wxTextEntryDialog& prompt) {
    prompt.SetValue("half-ty");
    // A refresh without an id leaves the prompt open.
    postEvent<EVT_REFRESH_HUBS>(EmptyPayload());
    whenPromptOpens([&](wxTextEntryDialog&) {
      app.configWriteString("/Settings/ClientId", "from-the-socket");
      postEvent<EVT_REFRESH_HUBS>(EmptyPayload());
    });
  });
  open();
  EXPECT_EQ(app.configReadStringValue("/Settings/ClientId", ""), "from-the-socket");
}

TEST_F(MainWindow, ACancelledPromptWithoutAnIdAsksToExit) {
  app.configWriteString("/Settings/ClientId", "");
  EventRecorder<EVT_APP_EXIT_REQUEST> exits;
  whenPromptOpens([](wxTextEntryDialog& prompt) { prompt.EndModal(wxID_CANCEL); });
  open();
  ASSERT_EQ(exits.payloads.size(), 1u);
  EXPECT_TRUE(exits.payloads[0].confirm);
}

TEST_F(MainWindow, MenusAreTrimmedAsTheSettingsSay) {
  app.configWriteString(
      "/General/HideMenuItems",
      "Hide Hub,DeviceMenu^Assign Local Name,GroupMenu^Power Cycle Group,,Nothing");
  open();
  const wxMenu& hubMenu = *controller->hubMenu();
  const wxMenu& deviceMenu = *controller->deviceMenuOf();
  const wxMenu& groupMenu = *controller->groupMenuOf();
  EXPECT_EQ(hubMenu.FindItem("Hide Hub"), wxNOT_FOUND);
  EXPECT_NE(hubMenu.FindItem("Assign Local Name"), wxNOT_FOUND);
  EXPECT_EQ(deviceMenu.FindItem("Assign Local Name"), wxNOT_FOUND);
  EXPECT_EQ(deviceMenu.FindItem("Hot-Keys..."), wxNOT_FOUND) << "never shown";
  EXPECT_NE(groupMenu.FindItem("Power Cycle Group"), wxNOT_FOUND) << "the group menu stays whole";
  EXPECT_FALSE(hasDoubledSeparator(deviceMenu));
  EXPECT_FALSE(hasDoubledSeparator(hubMenu));

  wxMenuBar* bar = controller->mainFrame()->GetMenuBar();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->FindItem(XRCID("menuAddressAssignment")), nullptr);
  ASSERT_NE(bar->FindItem(XRCID("menuLatencyGraph")), nullptr);
  EXPECT_EQ(bar->GetMenuLabelText(0), "File");
  EXPECT_EQ(bar->GetMenuLabelText(1), "Configure");
  EXPECT_EQ(bar->GetMenuLabelText(2), "Help");
  EXPECT_EQ(bar->FindItem(XRCID("menuSpecifyHubs"))->GetItemLabelText(), "Known Hubs...");
}

TEST_F(MainWindow, TheLatencyGraphOpensOneViewerWhichASecondCloseRequestLeavesAlone) {
  open();
  postEvent<EVT_SHOW_LATENCY_GRAPH>();
  postEvent<EVT_SHOW_LATENCY_GRAPH>();
  pump();
  ASSERT_EQ(openViewers().size(), 1u) << "a second request opens no second viewer";
  StatisticsViewer* first = openViewers()[0];

  // Closed, it goes when the toolkit is next idle; a close request before then, once a
  // newer viewer is open, leaves the newer one open.
  first->Close();
  postEvent<EVT_SHOW_LATENCY_GRAPH>();
  deliverQueuedEvents();
  ASSERT_EQ(openViewers().size(), 1u);
  StatisticsViewer* second = openViewers()[0];
  ASSERT_NE(second, first);
  first->Close();
  EXPECT_EQ(openViewers(), std::vector<StatisticsViewer*>{second});
  postEvent<EVT_SHOW_LATENCY_GRAPH>();
  pump();
  EXPECT_EQ(openViewers(), std::vector<StatisticsViewer*>{second}) << "still the open one";

  // Two close requests in a row, the second before the viewer is gone.
  second->Close();
  second->Close();
  EXPECT_TRUE(openViewers().empty());
  pump();
  postEvent<EVT_SHOW_LATENCY_GRAPH>();
  pump();
  EXPECT_EQ(openViewers().size(), 1u) << "the next request opens a new viewer";
}

TEST_F(MainWindow, TheCloseBoxAnimatesTheTrayIconOnlyWhenATrayWasThereFromTheStart) {
  ASSERT_FALSE(wxTaskBarIcon::IsAvailable()) << "the virtual display starts without a tray";
  {
    // Started before the panel (as with "-g" at log-in): the icon stays inert.
    open();
    const TrayPanel panel;
    if (!panel.offered()) GTEST_SKIP() << "no trayer (scripts/setup)";
    controller->mainFrame()->Close();
    pump();
    EXPECT_FALSE(controller->trayIconOf()->isAnimating());
    controller->stop();
    controller.reset();
    pump();
  }
  ASSERT_TRUE(pumpUntil([] { return !wxTaskBarIcon::IsAvailable(); }));
  const TrayPanel panel;
  ASSERT_TRUE(panel.offered());
  open();
  controller->mainFrame()->Close();
  pump();
  EXPECT_TRUE(controller->trayIconOf()->isAnimating());
}

TEST_F(MainWindow, ASecondLatencyGraphRequestLeavesTheOpenViewerBehind) {
  open();
  postEvent<EVT_SHOW_LATENCY_GRAPH>();
  pump();
  ASSERT_EQ(openViewers().size(), 1u);
  controller->mainFrame()->Raise();
  ASSERT_TRUE(pumpUntil([&] { return controller->mainFrame()->IsActive(); }));
  postEvent<EVT_SHOW_LATENCY_GRAPH>();
  pump();
  // A round trip to the display: what a raise of the viewer would have changed has come back.
  wxGetMousePosition();
  pump();
  EXPECT_TRUE(controller->mainFrame()->IsActive());
  EXPECT_FALSE(openViewers()[0]->IsActive());
}

TEST_F(MainWindow, ARightClickOnAnItemOpensItsMenuOnce) {
  open();
  post<EVT_CONNECTION_STATE>(hub(1, "lab"));
  const wxTreeItemId item = controller->hubTree().findHubItem(1);
  wxRect box;
  ASSERT_TRUE(tree().GetBoundingRect(item, box, true));
  int opened = 0;
  int closed = 0;
  auto countOpened = [&](wxMenuEvent& event) {
    ++opened;
    event.Skip();
  };
  auto countClosed = [&](wxMenuEvent& event) {
    ++closed;
    event.Skip();
  };
  wxFrame* frame = controller->mainFrame();
  frame->Bind(wxEVT_MENU_OPEN, countOpened);
  frame->Bind(wxEVT_MENU_CLOSE, countClosed);
  // A menu that is open is closed with Escape, as a person would.
  wxTimer escape;
  escape.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    if (opened > closed) wxUIActionSimulator().Char(WXK_ESCAPE);
  });
  escape.Start(50);
  wxUIActionSimulator mouse;
  mouse.MouseMove(tree().ClientToScreen(box.GetPosition() + wxPoint(box.width / 2, box.height / 2)));
  pump();
  mouse.MouseClick(wxMOUSE_BTN_RIGHT);
  // The click's whole handling, a menu for its context-menu request included, is over
  // once a menu has opened and closed and the loop goes on.
  const bool handled = pumpUntil([&] { return opened > 0 && opened == closed; });
  escape.Stop();
  frame->Unbind(wxEVT_MENU_OPEN, countOpened);
  frame->Unbind(wxEVT_MENU_CLOSE, countClosed);
  ASSERT_TRUE(handled);
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(tree().GetFocusedItem(), item);
}
