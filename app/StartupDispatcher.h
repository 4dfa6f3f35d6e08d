#pragma once
#include <wx/cmdline.h>

#include <optional>

#include "ServiceProbe.h"
#include "engine/CommandLine.h"
#include "engine/StartRefusal.h"

// What a program does before any engine runs: read the command line, act as the
// command-line client when a control command was given, and otherwise leave a running
// instance alone (telling the user, or asking it to show itself). Both application kinds
// forward the framework's start-up callbacks here. Main thread.
class StartupDispatcher {
 public:
  // earlier: the program's own "IS SERVICE" probe, when it asked before the application
  // object existed; without it the dispatcher asks. refusing: how this program refuses its
  // start (refuse).
  explicit StartupDispatcher(bool desktopProgram, std::optional<ServiceProbe> earlier = std::nullopt,
                             StartRefusal refusing = StartRefusal())
      : desktop(desktopProgram), earlierProbe(std::move(earlier)), refusal(std::move(refusing)) {}

  void declare(wxCmdLineParser& parser) const { CommandLine::declare(parser, desktop); }
  // Takes the parsed command line. False when a path on it cannot be read (said on standard
  // error, status 2): the program then ends.
  bool parsed(const wxCmdLineParser& parser);
  // Prints the usage text; the program then ends.
  static bool printUsage(wxCmdLineParser& parser);

  // Does what the command line asks of the process. True when no instance that this user
  // trusts answers (another user's socket is not asked, sendIpcRequest), so this process
  // should start its own engine, whose lock then decides (InProcessEngine::lock); when
  // false, the client's or the running instance's part has been done and the exit status
  // kept. An instance that takes the probe but does not answer it in whole refuses the start
  // with the silent-instance text. An exit signal, come at any time since the program began,
  // ends the start (StartRefusal::interrupted): the probe and the request to show a running
  // window give up on it.
  bool dispatch(const wxString& programPath) const;

  // Ends the start with the reason, as this program refuses a start (StartRefusal), into the
  // "-r" file when one was named. Always false.
  bool refuse(const wxString& reason) const { return refusal(reason, line.redirectPath); }

  const CommandLine& commandLine() const { return line; }

  // What a start is told when a headless engine already runs; programPath names the program
  // in the help line.
  static wxString runningHeadlessText(const wxString& programPath);
  // What a start is told when an instance runs but does not answer.
  static wxString silentInstanceText();

 private:
  bool desktop;
  std::optional<ServiceProbe> earlierProbe;
  StartRefusal refusal;
  CommandLine line;
};
