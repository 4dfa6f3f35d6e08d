#include "CommandLine.h"

#include "core/SystemPlaces.h"
#include "core/TextHelpers.h"
#include "engine/ProductInfo.h"

namespace {

bool isPath(const wxString& value) {
  return !value.empty() && value != "OSEventLog" && value != "MemoryLog";
}

// The path as the user meant it where they typed it: the engine later moves to the root
// directory, where a relative path would name another file. The two log words and an
// empty value are no paths. False, with the reason, when a text the path needs (the
// working folder, HOME, a variable it names) cannot be read.
bool takePath(const wxCmdLineParser& parser, const char* option, wxString& path, wxString& whyNot) {
  if (!parser.Found(option, &path) || !isPath(path)) return true;
  wxString unreadable;
  const std::optional<wxString> full = expandedPath(path, unreadable);
  if (!full) {
    whyNot = wxString::Format("the path given to -%s cannot be read: %s", option, unreadable);
    return false;
  }
  path = *full;
  return true;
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

std::optional<CommandLine> CommandLine::from(const wxCmdLineParser& parser, bool withStartMinimized,
                                             wxString& whyNot) {
  CommandLine line;
  wxString value;
  if (!takePath(parser, "l", line.logTarget, whyNot)) return std::nullopt;
  if (parser.Found("S", &value)) line.logSizeKiB = toUnsignedAutoBase(value);
  if (!takePath(parser, "c", line.configPath, whyNot)) return std::nullopt;
  if (parser.Found("t", &value)) {
    line.controlCommand = value;
  } else {
    for (size_t i = 0; i < parser.GetParamCount(); ++i) line.controlCommand += parser.GetParam(i) + " ";
    line.controlCommand.Trim(true);
  }
  if (!takePath(parser, "r", line.redirectPath, whyNot)) return std::nullopt;
  line.autoFindOff = parser.Found("e");
  if (parser.Found("v", &value)) line.verbosity = toUnsignedAutoBase(value);
  line.startMinimized = withStartMinimized && parser.Found("g");
  return line;
}
