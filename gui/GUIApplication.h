#pragma once
#include <wx/app.h>

#include "engine/StartupRoads.h"

// The stand-alone desktop program with its own engine.
class GUIApplication : public wxApp {
 public:
  GUIApplication() : roads(true) {}

  bool OnInit() override;
  void OnInitCmdLine(wxCmdLineParser& parser) override { roads.declare(parser); }
  bool OnCmdLineParsed(wxCmdLineParser& parser) override;
  bool OnCmdLineHelp(wxCmdLineParser& parser) override { return StartupRoads::printUsage(parser); }
  bool OnCmdLineError(wxCmdLineParser& parser) override { return StartupRoads::printUsage(parser); }

 private:
  StartupRoads roads;
};
