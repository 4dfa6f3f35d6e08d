#pragma once
// The support archive: the engine's log, the system log, the settings, the version
// texts, the hub reports, the memory figures and the output of a table of system commands,
// written as one zip file for a support engineer.
//
// The archive goes to a new file beside the target (mode 0600) and is renamed over the
// target only when every entry and the archive's end were written, so a failure never
// leaves a half archive under the final name, nor a temporary file.
//
// The commands run one after another on the calling thread, each with a time limit and
// all of them within one budget; a command that overruns is killed with its children and
// gives no entry, and those after the budget is spent are skipped. Their output comes back
// through pipes: nothing but the archive is written to disk.
//
// Threads: the caller's (the engine's main thread), which it blocks for at most the
// commands' budget plus the reading and compressing of the texts.
#include <wx/log.h>
#include <wx/string.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

struct ZipArchive;

class SupportArchive {
 public:
  // When a command's output becomes an entry.
  enum class StatusRule {
    // Only when the command ends with status 0.
    OnSuccess,
    // Whatever its status.
    Always,
    // Only when the row before gave no entry; then as OnSuccess.
    InsteadOfPrevious,
    // Right after the system log, only when the text read from it is short; as OnSuccess.
    AfterShortSystemLog,
  };

  struct Command {
    wxString entry;
    // The "/General/SupportFileSkip" bit that leaves it out; 0 for none.
    std::uint32_t skipBit = 0;
    // Shell text, run by "/bin/sh -c".
    wxString commandText;
    StatusRule rule = StatusRule::OnSuccess;
    // Logged with the status ("%d") when the command fails; empty logs nothing.
    wxString failureMessage;
    // The output lists environment variables: their secrets are redacted.
    bool listsEnvironment = false;
  };
  using CommandTable = std::vector<Command>;
  // The product's table.
  static CommandTable standardCommands();

  struct Limits {
    std::chrono::milliseconds perCommand{20000};
    // From the start of the first command to the end of the last.
    std::chrono::milliseconds allCommands{60000};
    // Each command's output beyond this is dropped.
    std::size_t outputBytes = 16u << 20;
  };

  // What the engine contributes, as texts.
  struct EngineTexts {
    wxString log;
    wxString settingsPath;
    // The settings file's text as the engine's settings store reads it, read when its entry is
    // written: empty, with the reason in its argument, when the file cannot or must not be read.
    std::function<wxString(wxString& whyNot)> readSettings;
    wxString versions;
    wxString deviceList;
    wxString fullState;
  };

  SupportArchive(CommandTable commandTable, Limits commandLimits, std::uint32_t skipMask);

  // Writes the archive at `path`, replacing what is there (a link is replaced, not
  // followed). Empty on success, else the reason.
  wxString write(const wxString& path, const EngineTexts& texts);

  // The operation's log form: "CreateSupportZip" as the function of the record.
  static void log(const wxString& text, wxLogLevel level = wxLOG_Message);

 private:
  void addEntries(const EngineTexts& texts);
  void addSettings(const EngineTexts& texts);
  void addSystemLog();
  void addText(const wxString& entry, const wxString& text);
  void addBytes(const wxString& entry, const char* bytes, std::size_t length);
  // The rows of the system log's place, or all the others in the table's order.
  void runCommands(bool afterSystemLog);
  // True when the command gave an entry.
  bool runCommand(const Command& command);

  CommandTable commands;
  Limits limits;
  std::uint32_t skip;
  // While write runs.
  ZipArchive* zip = nullptr;
  wxString failure;
  std::optional<std::chrono::steady_clock::time_point> commandsDeadline;
};

// The text of "/proc/meminfo", read as system text (SystemText) with U+FFFD for bytes that
// cannot be decoded; empty when it cannot be opened.
wxString readMemInfo();
