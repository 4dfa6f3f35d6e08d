#pragma once
#include <wx/cmdline.h>

#include "ResponseOutputter.h"
#include "StartupRoads.h"
#include "engine/ProductInfo.h"

// The framework's start-up callbacks of an application kind that can run the engine,
// forwarded to the start-up roads; Base is the console or the desktop application class.
template <class Base>
class ApplicationShell : public Base {
 public:
  explicit ApplicationShell(bool desktop) : roads(desktop) {}

  bool OnInit() override {
    if (!Base::OnInit()) return false;
    if (!roads.noInstanceRuns(Base::argv[0])) return false;
    ResponseOutputter(roads.commandLine().redirectPath)(
        wxString::Format("%s cannot be started: this build has no engine yet", kProductName));
    return false;
  }
  void OnInitCmdLine(wxCmdLineParser& parser) override { roads.declare(parser); }
  bool OnCmdLineParsed(wxCmdLineParser& parser) override {
    roads.parsed(parser);
    return true;
  }
  bool OnCmdLineHelp(wxCmdLineParser& parser) override { return StartupRoads::printUsage(parser); }
  bool OnCmdLineError(wxCmdLineParser& parser) override { return StartupRoads::printUsage(parser); }

 private:
  StartupRoads roads;
};
