#pragma once
// What the in-process tests of the main window share: a real desktop application object on a
// virtual display (xvfb-run), a stand-alone application on a settings file of the test's own,
// the window's controller, model records as the engine reports them, and ways to let the
// toolkit deliver what is queued and to answer a modal dialog from inside its own loop.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/timer.h>
#include <wx/xrc/xmlres.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "GuiPump.h"
#include "core/EventBus.h"
#include "core/Language.h"
#include "gui/GUIController.h"
#include "gui/SortedTreeCtrl.h"
#include "testbed/support/StandaloneApplication.h"
#include "testbed/support/TempDir.h"
#include "tests/support/EventLoop.h"

inline ConnectionEvent hub(std::uint16_t id, const char* name,
                           std::int32_t state = CONN_STATE_ACTIVE) {
  ConnectionEvent hub;
  hub.connectionId = id;
  hub.serverName = name;
  hub.serverSerial = wxString::Format("SER%u", static_cast<unsigned>(id));
  hub.host = "127.0.0.1";
  hub.port = 18574;
  hub.state = state;
  hub.secure = true;
  hub.peer = wxString::Format("127.0.0.%u", static_cast<unsigned>(id));
  return hub;
}

inline GroupEvent group(std::uint16_t hubId, std::uint8_t number, std::uint8_t state,
                        const char* name) {
  GroupEvent group;
  group.connectionId = hubId;
  group.group = number;
  group.state = state;
  group.nickname = name;
  return group;
}

inline DeviceEvent device(std::uint16_t hubId, std::uint32_t address, std::uint8_t groupNumber,
                          const char* product, std::uint8_t state = 1) {
  DeviceEvent device;
  device.connectionId = hubId;
  device.address = address;
  device.group = groupNumber;
  device.product = product;
  device.state = state;
  device.numConfigurations = 1;
  device.firstInterfaceClass = 8;
  device.speed = -1;
  return device;
}

// The modal dialog of that class (and, when given, that title) whose loop runs, else null.
template <class Dialog = wxDialog>
Dialog* openModal(const wxString& title = wxString()) {
  for (wxWindow* window : wxTopLevelWindows) {
    auto* dialog = dynamic_cast<Dialog*>(window);
    if (dialog && dialog->IsModal() && (title.empty() || dialog->GetTitle() == title)) {
      return dialog;
    }
  }
  return nullptr;
}

// Runs `answer` on the modal dialog of that class (and title) from inside its own modal
// loop, looking for it every few milliseconds (a timer fires only in a running loop) for at
// most 30 s.
template <class Dialog = wxDialog>
void whenModalOpens(const std::function<void(Dialog&)>& answer, const wxString& title = {}) {
  auto* timer = new wxTimer;
  auto started = std::make_shared<wxLongLong>(wxGetLocalTimeMillis());
  timer->Bind(wxEVT_TIMER, [timer, answer, started, title](wxTimerEvent&) {
    Dialog* dialog = openModal<Dialog>(title);
    const bool late = wxGetLocalTimeMillis() - *started > 30000;
    if (!dialog && !late) return;
    timer->Stop();
    wxTheApp->CallAfter([timer] { delete timer; });
    if (dialog) {
      answer(*dialog);
    } else {
      ADD_FAILURE() << "no modal dialog opened";
    }
  });
  timer->Start(10);
}

class MainWindowFixture : public testing::Test {
 protected:
  void SetUp() override {
    setLanguage("EN-US");
    app.configWriteString("/Settings/ClientId", "desk-1");
  }
  void TearDown() override {
    if (controller) {
      controller->stop();
      controller.reset();
    }
    pump();
  }

  void open() {
    controller = std::make_unique<GUIController>("memory", &app, false);
    controller->start();
    pump();
  }

  SortedTreeCtrl& tree() const { return *controller->hubTreeCtrl(); }
  wxTreeItemId root() const { return tree().GetRootItem(); }
  void focus(const wxTreeItemId& item) {
    tree().UnselectAll();
    tree().SetFocusedItem(item);
    tree().SelectItem(item);
    pump();
  }
  // Chooses the menu item of that layout name as a click on it would.
  void choose(const char* item) {
    wxCommandEvent click(wxEVT_MENU, XRCID(item));
    click.SetEventObject(controller->mainFrame());
    controller->mainFrame()->ProcessWindowEvent(click);
    pump();
  }

  template <int Id>
  void post(const CarriedBy<Id>& payload) {
    postEvent<Id>(payload);
    pump();
  }

  TempDir dir;
  StandaloneApplication app{dir.path()};
  std::unique_ptr<GUIController> controller;
};
