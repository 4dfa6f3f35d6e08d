#pragma once
#include <cstdint>
#include <wx/cmdline.h>
#include <wx/string.h>

// What the engine takes from its command line. The headless program has no "-g".
struct CommandLine {
  wxString logTarget;       // "-l": a file, "OSEventLog" or "MemoryLog"; empty for the default
  std::uint32_t logSizeKiB = 0;  // "-S"
  wxString configPath;      // "-c"
  wxString controlCommand;  // "-t", or the positional words joined by blanks
  wxString redirectPath;    // "-r"
  bool autoFindOff = false;      // "-e"
  std::uint32_t verbosity = 0;   // "-v"
  bool startMinimized = false;   // "-g"

  // Declares the options on the framework's parser, with the product logo.
  static void declare(wxCmdLineParser& parser, bool withStartMinimized);
  // Reads the parsed values.
  static CommandLine from(const wxCmdLineParser& parser, bool withStartMinimized);
};
