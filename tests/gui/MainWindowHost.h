#pragma once
// The fixture of the dialog tests: a main window, started, over a stand-alone application
// on a settings file of the test's own, as the parent of the dialog under test. Log records
// are kept for the test (the framework's own target would show them in a modal box).
#include <gtest/gtest.h>
#include <wx/frame.h>

#include <memory>

#include "core/Language.h"
#include "gui/GUIController.h"
#include "testbed/support/StandaloneApplication.h"
#include "testbed/support/TempDir.h"
#include "tests/gui/GuiPump.h"
#include "tests/hub/CapturingLog.h"

class MainWindowHost : public testing::Test {
 protected:
  void SetUp() override {
    setLanguage("EN-US");
    app.configWriteString("/Settings/ClientId", "desk-1");
    controller = std::make_unique<GUIController>("memory", &app, false);
    controller->start();
    pump();
  }
  void TearDown() override {
    controller->stop();
    controller.reset();
    pump();
  }
  wxWindow* frame() const { return controller->mainFrame(); }

  CapturingLog log;
  TempDir dir;
  StandaloneApplication app{dir.path()};
  std::unique_ptr<GUIController> controller;
};
