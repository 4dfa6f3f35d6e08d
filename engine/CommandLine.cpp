#include "CommandLine.h"

#include <wx/filename.h>

#include "core/TextHelpers.h"
#include "engine/ProductInfo.h"

namespace {

// A path as the user meant it where they typed it: the engine later moves to the root
// directory, where a relative path would name another file. The two log words and an
// empty value are no paths.
wxString absolutePath(const wxString& value) {
  if (value.empty() || value == "OSEventLog" || value == "MemoryLog") return value;
  wxFileName name(value);
  name.Normalize(wxPATH_NORM_ENV_VARS | wxPATH_NORM_DOTS | wxPATH_NORM_TILDE |
                 wxPATH_NORM_ABSOLUTE);
  return name.GetFullPath();
}

}  // namespace

void CommandLine::declare(wxCmdLineParser& parser, bool withStartMinimized) {
  parser.SetSwitchChars("-");
  parser.SetLogo(wxString::Format("%s, ver %s", kProductName, kProductVersion));
  parser.AddSwitch("h", "help", "Display this help", wxCMD_LINE_OPTION_HELP);
  parser.AddOption("c", "config", "Configuration file to use");
  parser.AddOption("t", "control", "Issue command (in quotes) to running client");
  parser.AddSwitch("e", "autofind-off", "Start with auto-find off");
  if (withStartMinimized) parser.AddSwitch("g", "start-minimized", "Start the Manager minimized");
  parser.AddOption("r", "redirect",
                   "When used with option t, redirect output to file instead of console");
  parser.AddOption("l", "log", "Log file (or \"OSEventLog\" for syslog, \"MemoryLog\" for Memory log)");
  parser.AddOption("S", "logsize", "Max size of log files (KiB)");
  parser.AddOption("v", "verbose", "");
  parser.AddParam("command", wxCMD_LINE_VAL_STRING,
                  wxCMD_LINE_PARAM_OPTIONAL | wxCMD_LINE_PARAM_MULTIPLE);
}

CommandLine CommandLine::from(const wxCmdLineParser& parser, bool withStartMinimized) {
  CommandLine line;
  wxString value;
  if (parser.Found("l", &value)) line.logTarget = absolutePath(value);
  if (parser.Found("S", &value)) line.logSizeKiB = toUnsignedAutoBase(value);
  if (parser.Found("c", &value)) line.configPath = absolutePath(value);
  if (parser.Found("t", &value)) {
    line.controlCommand = value;
  } else {
    for (size_t i = 0; i < parser.GetParamCount(); ++i) line.controlCommand += parser.GetParam(i) + " ";
    line.controlCommand.Trim(true);
  }
  if (parser.Found("r", &value)) line.redirectPath = absolutePath(value);
  line.autoFindOff = parser.Found("e");
  if (parser.Found("v", &value)) line.verbosity = toUnsignedAutoBase(value);
  line.startMinimized = withStartMinimized && parser.Found("g");
  return line;
}
