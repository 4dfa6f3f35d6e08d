#pragma once
#include <cstdint>
#include <optional>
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
  // Reads the parsed values; the paths of "-c", "-l" and "-r" made absolute (expandedPath).
  // Nothing, with the reason, when a path needs a text that cannot be read.
  static std::optional<CommandLine> from(const wxCmdLineParser& parser, bool withStartMinimized,
                                         wxString& whyNot);
};
