/*
 * Runs the main window: builds it from the XML layout, keeps the hub tree in step with the
 * engine's events and sends the person's wishes back as events. Engine events arrive through
 * threadBindings and change the tree's records by way of hubs; updateDetailsPane then redraws the
 * pane from the focused item's record. In the other direction a toggle reads that record and posts
 * a request without touching the tree. Modal dialogs let thread events in while they are open, so
 * handlers can be entered again. The constructor builds the window, start shows it, readyToStop
 * closes open dialogs and stop takes it down.
 */
#include "GUIController.h"

#include <wx/app.h>
#include <wx/display.h>
#include <wx/frame.h>
#include <wx/fs_mem.h>
#include <wx/msgdlg.h>
// After wx/msgdlg.h, which it builds on.
#include <wx/generic/msgdlgg.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/statusbr.h>
#include <wx/textdlg.h>
#include <wx/utils.h>
#include <wx/xrc/xmlres.h>

#include "AboutController.h"
#include "BitmapResource.h"
#include "MessageLogRecord.h"
#include "ShownMessageText.h"
#include "SortedTreeCtrl.h"
#include "TreeItemData.h"
#include "core/Application.h"
#include "core/ConnectionRecords.h"
#include "core/EventBus.h"
#include "core/ItemState.h"
#include "core/Language.h"
#include "core/Resources.h"
#include "core/SignalBridge.h"
#include "core/payloads/AppExitRequestPayload.h"
#include "core/payloads/EmptyPayload.h"
#include "core/payloads/LookupStateControlEvent.h"
#include "core/payloads/QualifiedAddressPayload.h"
#include "core/payloads/QualifiedGroupPayload.h"
#include "gui/dialogs/CustomLogViewerController.h"

namespace {

constexpr const char* kLayoutName = "UserInterface.xrc";
constexpr const char* kRestoreDefaultsImage = "question-mark-48.png";
constexpr const char* kClientIdKey = "/Settings/ClientId";
constexpr int kMinimumWidth = 640;
constexpr int kMinimumHeight = 480;
constexpr std::size_t kClientIdLimit = 63;
// Lookup control: every service (an empty name), search again.
constexpr std::int32_t kLookupRefresh = 2;
// The maker's start page of the manual.
constexpr const char* kOnlineManual = "https://www.remoxa.com/manager/manual";

// Replaces a file of the framework's memory file system: a later window (of another
// language) brings its own layout.
void storeInMemory(const wxString& name, const void* bytes, std::size_t length) {
  wxLogNull quiet;  // a file not stored yet cannot be removed, and need not be
  // AddFile refuses a name that is already stored, so the old file goes first.
  wxMemoryFSHandler::RemoveFile(name);
  wxMemoryFSHandler::AddFile(name, bytes, length);
}

// FindItem searches submenus too and gives back the menu that directly holds the item, which is
// the one that must destroy it. An id that is not in the bar does nothing.
void destroyMenuItem(wxMenuBar* menuBar, int id) {
  wxMenu* menu = nullptr;
  if (menuBar->FindItem(id, &menu) && menu) menu->Destroy(id);
}

// Built-in files come one character per byte.
wxCharBuffer bytesOf(const wxString& resource, std::size_t& length) {
  // Turns each character from U+0000 to U+00FF back into one byte, so U+0089 becomes 0x89. The
  // length comes back separately, as binary data may hold zero bytes that would end a C string
  // early.
  return wxConvISO8859_1.cWC2MB(resource.wc_str(), resource.length(), &length);
}

}  // namespace

// The order follows from what each part takes: the layout is loaded before the frame, the frame
// before its tree, and the tree before hubs, to which passwordPrompts keeps a reference.
// contextMenus gets plain pointers to the three popup menus, which stay owned here. Events are
// bound before the root is selected at the end.
GUIController::GUIController(const wxString& logTarget, Application* engine, bool administratorMode)
    : Controller(logTarget, engine, administratorMode) {
  loadResources();
  frame = wxXmlResource::Get()->LoadFrame(nullptr, "mainFrame");
  startMinimized = application->startMinimized;
  wxTheApp->SetTopWindow(frame);
  // The main loop ends when the frame is deleted, which stop() brings about.
  wxTheApp->SetExitOnFrameDelete(true);
  tree = XRCCTRL(*frame, "treeCtrl", SortedTreeCtrl);
  pane = std::make_unique<DetailsPane>(frame);
  hubs = std::make_unique<HubTree>(tree, application);
  passwordPrompts = std::make_unique<DevicePasswordPrompts>(frame, *hubs);
  if (wxMenuBar* menuBar = frame->GetMenuBar()) {
    destroyMenuItem(menuBar, XRCID("menuAddressAssignment"));
    if (application->runningAsService) destroyMenuItem(menuBar, XRCID("menuLatencyGraph"));
    menuBar->Check(XRCID("menuAlwaysOnTop"),
                   application->configReadBool("/General/AlwaysOnTop", false));
  }
  statusBar = frame->GetStatusBar();
  serverMenu.reset(wxXmlResource::Get()->LoadMenu("ServerMenu"));
  deviceMenu.reset(wxXmlResource::Get()->LoadMenu("DeviceMenu"));
  groupMenu.reset(wxXmlResource::Get()->LoadMenu("GroupMenu"));
  customizeMenu(serverMenu.get(), "ServerMenu");
  customizeMenu(deviceMenu.get(), "DeviceMenu");
  contextMenus = std::make_unique<ContextMenus>(tree, *hubs, application, serverMenu.get(),
                                                deviceMenu.get(), groupMenu.get());
  bindThreadEvents();
  hubs->createImageList();
  initializeMainFrame(GetBitmapResource("usb.png"));
  trayIcon = std::make_unique<QmuiTaskbarIcon>();
  hubs->addRoot();
  bindEvents();
  commands = std::make_unique<MainWindowCommands>(frame, tree, *contextMenus, application);
  bindDialogCommands();
  logViewer = std::make_unique<CustomLogViewerController>(frame, application);
  statusBar->SetStatusText("Working...", 0);
  statusBar->SetStatusText("No hub(s) found", 1);
  // With bindEvents done and the root in place, this selection reaches handleTreeSelectionChanged,
  // which fills the pane for the first time.
  tree->SelectItem(hubs->root());
}

GUIController::~GUIController() = default;

// The layout is translated as text before it is parsed, so the controls come up in the chosen
// language. It must be in the memory file system before Load reads it back by its "memory:" name.
void GUIController::loadResources() {
  wxXmlResource::Get()->InitAllHandlers();
  // Once for the process: a later window (tests make several) finds them there.
  if (!wxImage::FindHandler(wxBITMAP_TYPE_JPEG)) wxInitAllImageHandlers();
  // AddHandler would add one more handler at each call, so a path that is already served is the
  // sign to skip it.
  if (!wxFileSystem::HasHandlerForPath("memory:" + wxString(kLayoutName))) {
    wxFileSystem::AddHandler(new wxMemoryFSHandler);
  }
  const wxString layout = translateAll(GetResource(kLayoutName));
  const wxScopedCharBuffer utf8 = layout.utf8_str();
  storeInMemory(kLayoutName, utf8.data(), utf8.length());
  std::size_t length = 0;
  const wxCharBuffer image = bytesOf(GetResource(kRestoreDefaultsImage), length);
  storeInMemory(kRestoreDefaultsImage, image.data(), length);
  // Drops what an earlier window parsed under the same name, else its old layout could still be
  // found.
  wxXmlResource::Get()->Unload("memory:" + wxString(kLayoutName));
  wxXmlResource::Get()->Load("memory:" + wxString(kLayoutName));
}

void GUIController::initializeMainFrame(const wxIcon& icon) {
  frame->SetIcon(icon);
  const int width = application->configReadIntValue("/General/MainFrameWidth", kMinimumWidth);
  const int height = application->configReadIntValue("/General/MainFrameHeight", kMinimumHeight);
  frame->SetMinSize(wxSize(kMinimumWidth, kMinimumHeight));
  frame->SetClientSize(width, height);
  updateTitle();
  const long x = application->configReadLongValue("/General/MainFrameX", -1);
  const long y = application->configReadLongValue("/General/MainFrameY", -1);
  // -1 means that a coordinate was not stored, and each is judged by itself: with x 100 and y -1
  // the frame moves to x 100 and keeps its present y.
  if (x != -1 || y != -1) {
    const wxPoint current = frame->GetPosition();
    frame->Move(x == -1 ? current.x : static_cast<int>(x),
                y == -1 ? current.y : static_cast<int>(y));
    // A stored position can lie on a display that is no longer there, which would leave the window
    // out of reach.
    if (wxDisplay::GetFromWindow(frame) == wxNOT_FOUND) {
      wxLogger(wxLOG_Info, __FILE__, __LINE__, "initializeMainFrame", wxLOG_COMPONENT)
          .Log("Window off display, centering.");
      frame->Centre(wxBOTH);
    }
  } else {
    frame->Centre(wxBOTH);
  }
  if (application->configReadBool("/General/AlwaysOnTop", false)) {
    frame->SetWindowStyle(frame->GetWindowStyle() | wxSTAY_ON_TOP);
  }
}

// Called at start and again on each refresh, so a client id stored meanwhile appears then. With
// the id "desk" on a service the title ends in "Manager - desk - HEADLESS".
void GUIController::updateTitle() {
  wxString title = wxString::FromUTF8("Remoxa\xC2\xAE Manager");
  const wxString clientId = application->configReadStringValue(kClientIdKey, "");
  if (!clientId.empty()) title += " - " + clientId;
  if (application->runningAsService) title += " - HEADLESS";
  frame->SetTitle(title);
}

// HideMenuItems is a comma list of labels, each alone or as "menu^label". For
// "ServerMenu^Foo,Bar", Foo goes from the server menu only and Bar from every menu passed here.
// Labels are compared with the menu's own texts, so the list must be in the program's current
// language.
void GUIController::customizeMenu(wxMenu* menu, const wxString& menuName) {
  const wxString allDevices = translate("USE_DEVICES_ON_HUB_MENU_ITEM");
  // This item is the reverse of the others: it goes unless ShowMenuItems contains its label.
  if (!application->configReadStringValue("/General/ShowMenuItems", "").Contains(allDevices)) {
    const int item = menu->FindItem(allDevices);
    if (item != wxNOT_FOUND) menu->Destroy(item);
  }
  wxString hidden = application->configReadStringValue("/General/HideMenuItems", "");
  if (!hidden.empty()) hidden += ",";
  hidden += translate("HOTKEYS_EVENT_HANDLER_MENU_ITEM");
  // The zero escape character turns off wxSplit's default backslash escaping, so a backslash in a
  // label stays as it is.
  for (const wxString& piece : wxSplit(hidden, ',', '\0')) {
    const bool named = piece.Contains("^");
    const wxString onlyIn = named ? piece.BeforeFirst('^') : wxString();
    const wxString label = named ? piece.AfterFirst('^') : piece;
    if (label.empty()) continue;
    const int item = menu->FindItem(label);
    if (item != wxNOT_FOUND && (onlyIn.empty() || onlyIn == menuName)) menu->Destroy(item);
  }
  // Items gone may leave two separators in a row.
  for (bool again = true; again;) {
    again = false;
    const wxMenuItemList& items = menu->GetMenuItems();
    bool previousSeparator = false;
    for (wxMenuItem* item : items) {
      if (item->IsSeparator() && previousSeparator) {
        menu->Destroy(item);
        again = true;
        break;
      }
      previousSeparator = item->IsSeparator();
    }
  }
}

void GUIController::bindEvents() {
  const int frameId = XRCID("mainFrame");
  const int treeId = XRCID("treeCtrl");
  frame->Bind(wxEVT_SIZE, &GUIController::handleSize, this, frameId);
  frame->Bind(wxEVT_MOVE, &GUIController::handleMove, this, frameId);
  frame->Bind(wxEVT_CLOSE_WINDOW, &GUIController::handleCloseWindow, this, frameId);
  frame->Bind(wxEVT_TREE_ITEM_COLLAPSED, &GUIController::handleTreeItemCollapsed, this, treeId);
  frame->Bind(wxEVT_TREE_ITEM_ACTIVATED, &GUIController::handleTreeItemActivated, this, treeId);
  frame->Bind(wxEVT_TREE_SEL_CHANGED, &GUIController::handleTreeSelectionChanged, this, treeId);
  const std::pair<const char*, void (GUIController::*)(wxCommandEvent&)> menuItems[] = {
      {"menuItemRefresh", &GUIController::handleRefreshMenuitemClick},
      {"menuItemExit", &GUIController::handleExitMenuitemClick},
      {"menuAlwaysOnTop", &GUIController::handleAlwaysOnTopMenu},
      {"menuSystemMessages", &GUIController::handleSystemMessagesMenu},
      {"menuLatencyGraph", &GUIController::handleLatencyGraphMenu},
      {"menuItemAbout", &GUIController::handleAboutMenu},
      {"menuItemOnlineManual", &GUIController::handleOnlineManualMenuitemClick},
      {"shareMenuItem", &GUIController::handleUseDeviceMenuitemClick},
      {"connectOnceGroupMenuItem", &GUIController::handleUseGroupMenuitemClick},
  };
  for (const auto& [name, handler] : menuItems) {
    frame->Bind(wxEVT_MENU, handler, this, XRCID(name));
  }
}

void GUIController::bindThreadEvents() {
  threadBindings.bind(EVT_CONNECTION_STATE, &GUIController::handleConnectionEvent, this);
  threadBindings.bind(EVT_DEVICE_INFO, &GUIController::handleDeviceEvent, this);
  threadBindings.bind(EVT_GROUP_INFO, &GUIController::handleGroupEvent, this);
  threadBindings.bind(EVT_SHOW_ABOUT, &GUIController::handleShowAbout, this);
  threadBindings.bind(EVT_SHOW_MAIN_WINDOW, &GUIController::handleShowMainWindow, this);
  threadBindings.bind(EVT_LOOKUP_STATUS_TEXT, &GUIController::handleLookupStatusText, this);
  threadBindings.bind(EVT_HIDE_MAIN_WINDOW, &GUIController::handleHideMainWindow, this);
  threadBindings.bind(EVT_DISPLAY_SINGLE_MESSAGE_BOX, &GUIController::handleDisplaySingleMessageBox,
                      this);
  threadBindings.bind(EVT_DISPLAY_COALESCABLE_MESSAGE_BOX,
                      &GUIController::handleDisplayCoalescableMessageBox, this);
  threadBindings.bind(EVT_REQUEST_DEVICE_PASSWORD, &GUIController::handleRequestDevicePassword,
                      this);
  threadBindings.bind(EVT_CLEAR_CONNECTIONS, &GUIController::handleLookupStateChange, this);
  threadBindings.bind(EVT_REFRESH_HUBS, &GUIController::handleLookupStateChange, this);
  threadBindings.bind(EVT_DEVICE_USB_PATH, &GUIController::handleDeviceUsbPath, this);
  threadBindings.bind(EVT_DEVICE_BIND_ACK, &GUIController::handleBindAck, this);
}

// Without a client id the program asks for its own exit, by the same event as the Exit menu item.
// The same path is taken when a signal kept the prompt from opening.
void GUIController::start() {
  if (!checkClientId()) {
    AppExitRequestPayload request;
    request.confirm = true;
    postEvent<EVT_APP_EXIT_REQUEST>(request);
    return;
  }
  // A window the prompt had to show stays shown.
  const bool minimized =
      !clientIdPromptShown &&
      (startMinimized || application->configReadBool("/General/AutoMinimize", false));
  // When the prompt was shown, checkClientId has already asked mayShowAtStart and made the frame
  // visible, so it is not asked a second time.
  if (!clientIdPromptShown && !mayShowAtStart("the main window")) return;
  frame->Show();
  if (minimized) {
    frame->Iconize(true);
  } else {
    frame->Maximize(false);
  }
}

void GUIController::stop() {
  // First, since the handlers use frame, which is null once this method is done.
  threadBindings.unbindAll();
  // Its window is the frame's child but held by the viewer.
  logViewer.reset();
  statisticsViewer = nullptr;
  // Destroy puts off the deletion of a top-level window until pending events are done. Clearing
  // the pointer lets a second call skip this.
  if (frame) frame->Destroy();
  frame = nullptr;
}

// False means that dialogs were open and have just been told to cancel: their modal loops are
// still on the stack, so the window must not go yet.
bool GUIController::readyToStop() {
  // Nothing more is asked: a waiting password request would open its prompt as the exit
  // closes the one before.
  passwordPrompts->dropWaiting();
  if (!openDialogs.any()) return true;
  openDialogs.cancelAll();
  return false;
}

bool GUIController::mayShowAtStart(const char* shown) {
  if (SignalBridge::signalled() != 0) return false;
  // The front end's records go to its terminal, where this one would be noise at every start.
  if (!application->runningAsService) wxLogMessage("Showing %s", shown);
  return true;
}

// The stored id decides, not the button pressed. OK with an empty text asks again; Cancel gives
// false unless an id was stored meanwhile, when it gives true.
bool GUIController::checkClientId() {
  if (!application->configReadStringValue(kClientIdKey, "").empty()) return true;
  const bool service = application->runningAsService;
  const wxString caption = service ? "Remoxa Manager - HEADLESS" : "Remoxa Manager";
  const wxString message = wxString::Format("Enter a unique Client ID for %s on this computer",
                                            service ? "the Remoxa service" : "this user");
  // Built before the look for a signal, so that what is shown follows it at once.
  wxTextEntryDialog dialog(frame, message, caption, wxString(), wxOK | wxCANCEL);
  dialog.SetWindowStyle(dialog.GetWindowStyle() | wxSTAY_ON_TOP);
  dialog.SetMaxLength(kClientIdLimit);
  if (!mayShowAtStart("the client-id prompt")) return false;
  frame->Show();
  clientIdPromptShown = true;
  bool result = false;
  for (;;) {
    // Set only while the modal loop runs: handleLookupStateChange ends the dialog through it and
    // must not reach one that has closed.
    modalDialog = &dialog;
    const int answer = dialog.ShowModal();
    modalDialog = nullptr;
    if (answer == wxID_OK && !dialog.GetValue().empty()) {
      // Written before the events are posted, since the refresh handler reads the id from the
      // configuration.
      application->configWriteString(kClientIdKey, dialog.GetValue());
      postEvent<EVT_CLIENT_ID_CHANGED>(EmptyPayload());
      postEvent<EVT_REFRESH_HUBS>(EmptyPayload());
    }
    const bool stored = !application->configReadStringValue(kClientIdKey, "").empty();
    if (stored) {
      result = true;
      break;
    }
    if (answer != wxID_OK) break;
  }
  updateDetailsPane();
  return result;
}

// Two hubs with one active read "1 Hub active, 2 total"; the plural follows the active count
// alone. A lone hub gets the root opened so that it can be seen.
void GUIController::setHubCounts() {
  const int active = hubs->countActiveHubs();
  const int total = hubs->countHubs();
  if (total == 1) tree->Expand(hubs->root());
  statusBar->SetStatusText(
      wxString::Format("%d Hub%s active, %d total", active, active == 1 ? "" : "s", total), 1);
}

void GUIController::handleConnectionEvent(wxThreadEvent& event) {
  const auto hub = takePayload<EVT_CONNECTION_STATE>(event);
  // Lets other handlers bound to the same event run too, also when there is no payload.
  event.Skip();
  if (!hub) return;
  // The window's rule of a link's end is the engine's, which then forgets the binds it sent.
  if (!ConnectionRecords::keepsRecord(hub->state)) passwordPrompts->linkEnded(hub->connectionId);
  const bool updateOnly = event.GetInt() == kUpdateOnlySnapshot;
  // An update-only snapshot refreshes a hub already in the tree and must not add one; an ended
  // link is dealt with above even then.
  if (updateOnly && !hubs->findHubItem(hub->connectionId).IsOk()) return;
  hubs->applyConnection(*hub);
  statusBar->SetStatusText("Ready", 0);
  setHubCounts();
  updateDetailsPane();
}

void GUIController::handleDeviceEvent(wxThreadEvent& event) {
  const auto device = takePayload<EVT_DEVICE_INFO>(event);
  event.Skip();
  if (!device) return;
  const bool updateOnly = event.GetInt() == kUpdateOnlySnapshot;
  if (updateOnly && !hubs->findDeviceItem(device->address, device->connectionId).IsOk()) return;
  // The pane is redrawn only when applyDevice returns true; the status text is set either way.
  if (hubs->applyDevice(*device)) updateDetailsPane();
  statusBar->SetStatusText("Ready", 0);
}

void GUIController::handleGroupEvent(wxThreadEvent& event) {
  const auto group = takePayload<EVT_GROUP_INFO>(event);
  event.Skip();
  if (!group) return;
  const bool updateOnly = event.GetInt() == kUpdateOnlySnapshot;
  if (updateOnly && !hubs->findGroupItem(group->connectionId, group->group).IsOk()) return;
  hubs->applyGroup(*group);
  updateDetailsPane();
  statusBar->SetStatusText("Ready", 0);
}

void GUIController::handleDeviceUsbPath(wxThreadEvent& event) {
  const auto path = takePayload<EVT_DEVICE_USB_PATH>(event);
  event.Skip();
  if (path && hubs->applyUsbPath(path->address, path->connectionId, path->string)) {
    updateDetailsPane();
  }
}

void GUIController::handleBindAck(wxThreadEvent& event) {
  const auto ack = takePayload<EVT_DEVICE_BIND_ACK>(event);
  event.Skip();
  // A failed bind, or a negative speed, which stands for not known, leaves the record as it was.
  if (ack && ack->result == 0 && ack->speed >= 0 &&
      hubs->applySpeed(ack->address, ack->connectionId, ack->speed)) {
    updateDetailsPane();
  }
}

void GUIController::handleLookupStatusText(wxThreadEvent& event) {
  hubs->setSearchText(event.GetString());
}

void GUIController::handleLookupStateChange(wxThreadEvent& event) {
  event.Skip();
  updateTitle();
  // Only an id stored meanwhile (through the command socket) ends the prompt, and as a
  // cancel: what a person is typing is never stored half-way, and a prompt without an id
  // stays.
  if (modalDialog && modalDialog->IsModal() &&
      !application->configReadStringValue(kClientIdKey, "").empty()) {
    // Once: a second refresh may come before the prompt's loop has ended.
    modalDialog->EndModal(wxID_CANCEL);
  }
  hubs->removeClosedHubs();
  // The summary counts the hubs that are left.
  updateDetailsPane();
  LookupStateControlEvent control;
  control.state = kLookupRefresh;
  postEvent<EVT_LOOKUP_CONTROL>(control);
}

// Covers both ways the window can be away: hidden, or iconized by the close box. The attention
// request is for desktops that do not let a program take the focus.
void GUIController::handleShowMainWindow(wxThreadEvent&) {
  frame->Show();
  frame->Iconize(false);
  frame->Raise();
  frame->SetFocus();
  frame->RequestUserAttention(wxUSER_ATTENTION_INFO);
}

void GUIController::handleHideMainWindow(wxThreadEvent&) { frame->Hide(); }

void GUIController::handleDisplaySingleMessageBox(wxThreadEvent& event) {
  const auto box = takePayload<EVT_DISPLAY_SINGLE_MESSAGE_BOX>(event);
  if (!box) return;
  // Thread events keep coming inside the box's modal loop: a second box would open its loop
  // inside the first, and a hub sending texts by the thousand would stack them without end.
  // What comes while one is open joins the collected messages, which log it.
  if (singleMessageShown) {
    collectMessage(box->message, box->style);
    return;
  }
  // Logged before the look for a signal, so the text is on record even when no box opens.
  logMessage("handleDisplaySingleMessageBox", box->message, box->style);
  if (SignalBridge::signalled() != 0) return;
  singleMessageShown = true;
  // The framework's own dialog rather than the desktop's native one: the exit can end its
  // modal loop.
  wxGenericMessageDialog dialog(nullptr, shownMessageText(box->message), "Remoxa Manager",
                                box->style);
  dialog.ShowModal();
  singleMessageShown = false;
}

void GUIController::handleDisplayCoalescableMessageBox(wxThreadEvent& event) {
  if (const auto box = takePayload<EVT_DISPLAY_COALESCABLE_MESSAGE_BOX>(event)) {
    collectMessage(box->message, box->style);
  }
}

// Takes messages from both box events. During an exit by signal they are only logged, since a box
// would wait for an answer.
void GUIController::collectMessage(const wxString& message, long style) {
  if (SignalBridge::signalled() != 0) {
    logMessage("handleDisplayCoalescableMessageBox", message, style);
    return;
  }
  collectedMessages.add(frame, message, style);
}

// May return only after several prompts: the request call runs their modal loops, and further
// requests arriving in them come through this handler again.
void GUIController::handleRequestDevicePassword(wxThreadEvent& event) {
  const auto request = takePayload<EVT_REQUEST_DEVICE_PASSWORD>(event);
  // Nobody is asked once the program ends on an exit signal: the device stays unused.
  if (request && SignalBridge::signalled() == 0) {
    passwordPrompts->request(request->address, request->connectionId);
  }
}

void GUIController::handleShowAbout(wxThreadEvent&) { AboutController about(frame, application); }

// Follows the focused item, not the selection, and falls back to the root when nothing has the
// focus. recordAs is tried for each kind in turn; an item that fits none leaves the pane empty.
void GUIController::updateDetailsPane() {
  wxTreeItemId target = tree->GetFocusedItem();
  if (!target.IsOk()) target = hubs->root();
  if (target == hubs->root()) {
    SummaryFacts facts;
    facts.runningAsService = application->runningAsService;
    facts.serviceVersion = application->serviceVersion;
    facts.clientId = application->configReadStringValue(kClientIdKey, "");
    facts.hubsByState = hubs->countHubsByState();
    pane->show(summaryRows(facts));
    return;
  }
  std::vector<PaneRow> rows;
  if (auto* hub = recordAs<ConnectionTreeItemData>(*tree, target, TREE_ITEM_HUB)) {
    ConnectionEvent& record = hub->hub;
    // Asked once and kept in the tree's own record, so later redraws do not ask again unless the
    // answer was empty.
    if (record.peer.empty())
      record.peer = application->getConnectionIpAsString(record.connectionId);
    const wxString address = !record.peer.empty()   ? record.peer
                             : !record.host.empty() ? record.host
                                                    : record.serverName;
    rows = hubRows(record, address);
  } else if (auto* group = recordAs<GroupTreeItemData>(*tree, target, TREE_ITEM_GROUP)) {
    rows = groupRows(group->group);
  } else if (auto* device = recordAs<DeviceTreeItemData>(*tree, target, TREE_ITEM_DEVICE)) {
    const auto* parent =
        recordAs<GroupTreeItemData>(*tree, tree->GetItemParent(target), TREE_ITEM_GROUP);
    // The block bit is the parent group's, so a device without a group parent gets no rows.
    if (parent) {
      DeviceEvent& record = device->device;
      const ConnectionEvent* ownHub = hubs->hubRecord(record.connectionId);
      if (record.isUsedByThisClient()) {
        application->getDeviceUsbPath(record.usbPath, record.address, record.connectionId);
      }
      rows = deviceRows(record, record.usbPath, ownHub && hubReportsSpeed(*ownHub),
                        (parent->group.extFlags & 1u) != 0);
    }
  }
  pane->show(rows);
  frame->Layout();
}

// A free group is asked for, one used by this client is given back, and one used by anybody else
// is left alone. Only a request is posted; the record changes when the engine reports.
void GUIController::toggleGroupUse() {
  const auto* group = recordAs<GroupTreeItemData>(*tree, tree->GetFocusedItem(), TREE_ITEM_GROUP);
  if (!group) return;
  QualifiedGroupPayload use;
  use.group = group->group.group;
  use.connectionId = group->group.connectionId;
  if (group->group.state == itemstate::kFree) {
    postEvent<EVT_USE_GROUP>(use);
  } else if (group->group.isUsedByThisClient()) {
    postEvent<EVT_STOP_USING_GROUP>(use);
  }
}

// A device in use is settled by its own record; otherwise its group decides. In a free group the
// whole group is asked for, in a group this client uses the device alone, and in another's group
// nothing happens.
void GUIController::toggleDeviceUse() {
  const wxTreeItemId item = tree->GetFocusedItem();
  const auto* device = recordAs<DeviceTreeItemData>(*tree, item, TREE_ITEM_DEVICE);
  if (!device) return;
  QualifiedAddressPayload address;
  address.address = device->device.address;
  address.connectionId = device->device.connectionId;
  if (device->device.state == itemstate::kInUse) {
    if (device->device.isHeldByThisClient()) postEvent<EVT_STOP_USING_DEVICE>(address);
    return;
  }
  const auto* group =
      recordAs<GroupTreeItemData>(*tree, tree->GetItemParent(item), TREE_ITEM_GROUP);
  if (!group) return;
  if (group->group.state == itemstate::kFree) {
    QualifiedGroupPayload use;
    use.group = group->group.group;
    use.connectionId = group->group.connectionId;
    postEvent<EVT_USE_GROUP>(use);
  } else if (group->group.isUsedByThisClient()) {
    postEvent<EVT_USE_DEVICE>(address);
  }
}

void GUIController::handleSize(wxSizeEvent& event) {
  // The client size, as initializeMainFrame restores it with SetClientSize; the outer size would
  // make the window grow by its borders at each start.
  const wxSize size = frame->GetClientSize();
  frame->Layout();
  application->configWriteInt("/General/MainFrameWidth", size.GetWidth(), false);
  application->configWriteInt("/General/MainFrameHeight", size.GetHeight(), false);
  event.Skip();
}

void GUIController::handleMove(wxMoveEvent& event) {
  // The frame's position under the keys that initializeMainFrame hands to Move at the next start.
  const wxPoint position = frame->GetPosition();
  application->configWriteInt("/General/MainFrameX", position.x, false);
  application->configWriteInt("/General/MainFrameY", position.y, false);
  event.Skip();
}

void GUIController::handleCloseWindow(wxCloseEvent& event) {
  // The program ends only by an exit request; the close box only puts it in the tray.
  if (event.CanVeto()) event.Veto();
  frame->Show();
  frame->Iconize(true);
  trayIcon->startAnimation();
}

// Items that are neither device nor group do nothing here. The toggles look up the focused item
// themselves, so the kind is taken from that item too, not from the event's.
void GUIController::handleTreeItemActivated(wxTreeEvent&) {
  const TreeItemData* record = recordOf(*tree, tree->GetFocusedItem());
  if (!record) return;
  if (record->kind == TREE_ITEM_DEVICE) toggleDeviceUse();
  if (record->kind == TREE_ITEM_GROUP) toggleGroupUse();
}

void GUIController::handleTreeItemCollapsed(wxTreeEvent& event) {
  hubs->collapsed(event.GetItem());
}

void GUIController::handleTreeSelectionChanged(wxTreeEvent&) {
  updateDetailsPane();
  hubs->keepSelectionOfOneKind();
}

void GUIController::handleUseDeviceMenuitemClick(wxCommandEvent&) { toggleDeviceUse(); }

void GUIController::handleUseGroupMenuitemClick(wxCommandEvent&) { toggleGroupUse(); }

void GUIController::handleRefreshMenuitemClick(wxCommandEvent&) {
  postEvent<EVT_REFRESH_HUBS>(EmptyPayload());
}

void GUIController::handleExitMenuitemClick(wxCommandEvent&) {
  AppExitRequestPayload request;
  request.confirm = true;
  postEvent<EVT_APP_EXIT_REQUEST>(request);
}

void GUIController::handleAlwaysOnTopMenu(wxCommandEvent&) {
  // The stored setting is flipped, not the menu's check mark; of the window style only the
  // stay-on-top bit changes.
  const bool onTop = !application->configReadBool("/General/AlwaysOnTop", false);
  application->configWriteBool("/General/AlwaysOnTop", onTop);
  const long style = frame->GetWindowStyle();
  frame->SetWindowStyle(onTop ? style | wxSTAY_ON_TOP : style & ~wxSTAY_ON_TOP);
}

void GUIController::handleSystemMessagesMenu(wxCommandEvent&) {
  postEvent<EVT_LOG_VIEWER_REFRESH>();
}

void GUIController::handleLatencyGraphMenu(wxCommandEvent&) { postEvent<EVT_SHOW_LATENCY_GRAPH>(); }

void GUIController::handleAboutMenu(wxCommandEvent&) { postEvent<EVT_SHOW_ABOUT>(); }

void GUIController::handleOnlineManualMenuitemClick(wxCommandEvent&) {
  // False when no browser could be started, which is logged as an error.
  if (!wxLaunchDefaultBrowser(kOnlineManual, wxBROWSER_NEW_WINDOW | wxBROWSER_NOBUSYCURSOR)) {
    wxLogger(wxLOG_Error, __FILE__, __LINE__, "handleOnlineManualMenuitemClick", wxLOG_COMPONENT)
        .Log("Unable to launch default browser");
  }
}
