#pragma once
#include <wx/string.h>

#include "engine/CommandLine.h"

// The command line of an engine a test starts: its own settings file and log target, and no
// discovery, so that nothing leaves for the network.
inline CommandLine testEngineCommandLine(const wxString& configPath, const wxString& logTarget) {
  CommandLine line;
  line.configPath = configPath;
  line.logTarget = logTarget;
  line.autoFindOff = true;
  return line;
}
