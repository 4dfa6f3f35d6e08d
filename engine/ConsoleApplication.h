#pragma once
#include <wx/app.h>

#include "StartupRoads.h"

// The console application object: the command-line client of a running instance, and
// (in the headless program) the background service. The framework creates it through the
// program's factory, runs it and deletes it.
class ConsoleApplication : public wxAppConsole {
 public:
  ConsoleApplication() : roads(false) {}

  bool OnInit() override;
  void OnInitCmdLine(wxCmdLineParser& parser) override { roads.declare(parser); }
  bool OnCmdLineParsed(wxCmdLineParser& parser) override;
  bool OnCmdLineHelp(wxCmdLineParser& parser) override { return StartupRoads::printUsage(parser); }
  bool OnCmdLineError(wxCmdLineParser& parser) override { return StartupRoads::printUsage(parser); }

 private:
  StartupRoads roads;
};
