#pragma once
#include <wx/cmdline.h>

#include "CommandLine.h"

// What a program does before any engine runs: read the command line, act as the
// command-line client when a control command was given, and otherwise leave a running
// instance alone (telling the user, or asking it to show itself). Both application kinds
// forward the framework's start-up callbacks here. Main thread.
class StartupDispatcher {
 public:
  explicit StartupDispatcher(bool desktopProgram) : desktop(desktopProgram) {}

  void declare(wxCmdLineParser& parser) const { CommandLine::declare(parser, desktop); }
  void parsed(const wxCmdLineParser& parser);
  // Prints the usage text; the program then ends.
  static bool printUsage(wxCmdLineParser& parser);

  // Does what the command line asks of the process. True when no instance runs, so this
  // process should start its own engine; when false, the client's or the running
  // instance's part has been done and the exit status kept.
  bool dispatch(const wxString& programPath) const;

  const CommandLine& commandLine() const { return line; }

  // What a start is told when a headless engine already runs; programPath names the program
  // in the help line.
  static wxString runningHeadlessText(const wxString& programPath);

 private:
  bool desktop;
  CommandLine line;
};
