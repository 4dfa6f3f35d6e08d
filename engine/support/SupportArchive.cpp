#include "SupportArchive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/filefn.h>

#include <cerrno>
#include <string>
#include <utility>

#include "ShellCommand.h"
#include "SupportRedaction.h"
#include "ZipWriter.h"
#include "core/AtomicFileReplacement.h"
#include "core/FileCustomLog.h"
#include "core/ReplacementCharacters.h"
#include "core/SystemText.h"
#include "core/TextHelpers.h"
#include "core/UniqueDescriptor.h"

namespace {

// Below this many characters the system log is taken for missing or rotated away, and the
// journal is asked instead.
constexpr std::size_t kShortSystemLog = 499;
// The system log can be gigabytes; its newest part is what matters.
constexpr std::size_t kSystemLogTail = 16u << 20;
constexpr int kCompressionLevel = 6;

}  // namespace

SupportArchive::CommandTable SupportArchive::standardCommands() {
  return {
      {"journalctl.txt", 0, "/usr/bin/journalctl -S today", StatusRule::AfterShortSystemLog, "",
       false},
      {"ifconfig.txt", 0x10, "/sbin/ifconfig -a", StatusRule::OnSuccess,
       "Unable to run ifconfig, trying ip addr. %d", false},
      {"ipaddr.txt", 0x10, "/usr/sbin/ip addr", StatusRule::InsteadOfPrevious, "", false},
      {"lsusb.txt", 0x20, "/usr/bin/lsusb -v", StatusRule::OnSuccess, "Unable to run lsusb! %d",
       false},
      {"env.txt", 0x40, "/usr/bin/env -0", StatusRule::OnSuccess, "Unable to run env! %d", true},
      {"uptime.txt", 0x40, "/usr/bin/uptime", StatusRule::OnSuccess, "Unable to run uptime! %d",
       false},
      {"ls.txt", 0x80,
       "(/usr/bin/ls -l /etc/udev/rules.d/*rmxu* /sys/devices/platform/vhci_hcd.0/*ach;"
       "/usr/bin/grep rmxu /etc/group;/usr/bin/groups;/usr/bin/cat /etc/*-release "
       "/usr/lib/systemd/system/*rmxu*.service /etc/systemd/system/*rmxu*.service; "
       "/usr/sbin/lsmod | /usr/bin/grep vhci;/usr/bin/find /lib/modules -name '*vhci*')",
       StatusRule::Always, "Unable to run ls! %d", false},
      {"status.txt", 0x100, "(/usr/bin/systemctl status rmxumanager | /usr/bin/cat;)",
       StatusRule::Always, "Unable to run status! %d", false},
  };
}

SupportArchive::SupportArchive(CommandTable commandTable, Limits commandLimits,
                               std::uint32_t skipMask)
    : commands(std::move(commandTable)), limits(commandLimits), skip(skipMask) {}

void SupportArchive::log(const wxString& text, wxLogLevel level) {
  wxLogger(level, __FILE__, __LINE__, "CreateSupportZip", wxLOG_COMPONENT).Log("%s", text);
}

wxString SupportArchive::write(const wxString& path, const EngineTexts& texts) {
  failure.clear();
  commandsDeadline.reset();
  // Only its owner may read what the archive holds; a reader never meets half of it.
  AtomicFileReplacement replacement(path, S_IRUSR | S_IWUSR);
  if (!replacement.ready()) return replacement.error();
  zip = zip_open_descriptor(replacement.descriptor(), kCompressionLevel);
  if (zip == nullptr) {
    failure = "Cannot start the archive " + path;
  } else {
    addEntries(texts);
    if (zip_close(zip) != 0 && failure.empty()) failure = "Cannot finish the archive";
    zip = nullptr;
  }
  if (failure.empty() && !replacement.commit()) failure = replacement.error();
  return failure;
}

void SupportArchive::addEntries(const EngineTexts& texts) {
  addText("rmxumanager_log.txt", texts.log);
  addSystemLog();
  addSettings(texts);
  addText("versions.txt", texts.versions);
  addText("list_full.txt", texts.deviceList);
  addText("full_state.txt", texts.fullState);
  addText("memory_info.txt", readMemInfo());
  runCommands(false);
}

void SupportArchive::addSettings(const EngineTexts& texts) {
  // Read whole by the engine's own reader (no named pipe, no file too large to be read, no
  // link in a sudo caller's home), so that the saved passwords are found exactly where the
  // engine finds them; then only its newest part, as much as of a log.
  wxString whyNot;
  const wxString text = texts.readSettings(whyNot);
  if (!whyNot.empty()) {
    log(wxString::Format("Settings file %s not added: %s", texts.settingsPath, whyNot),
        wxLOG_Warning);
  }
  addText("rmxu.ini", newestSettingsWithoutSavedPasswords(text, FileCustomLog::readLimitBytes()));
}

void SupportArchive::addSystemLog() {
  const wxString path = wxFileExists("/var/log/syslog") ? "/var/log/syslog" : "/var/log/messages";
  bool isShort = false;
  {
    // Released before the commands run: it may be the largest text of the archive.
    const wxString text = readTextFileTail(path, kSystemLogTail);
    isShort = text.length() <= kShortSystemLog;
    addText("syslog", text);
  }
  if (isShort) runCommands(true);
}

void SupportArchive::addText(const wxString& entry, const wxString& text) {
  // A text that holds a character without a UTF-8 form would otherwise be an empty entry.
  const std::string bytes = utf8WithReplacementCharacters(text);
  addBytes(entry, bytes.data(), bytes.size());
}

void SupportArchive::addBytes(const wxString& entry, const char* bytes, std::size_t length) {
  if (!failure.empty()) return;
  if (zip_entry_open(zip, entry.utf8_str()) != 0 || zip_entry_write(zip, bytes, length) != 0 ||
      zip_entry_close(zip) != 0) {
    failure = "Cannot write the entry " + entry + " of the archive";
  }
}

void SupportArchive::runCommands(bool afterSystemLog) {
  bool previousGaveEntry = false;
  for (const Command& command : commands) {
    if ((command.rule == StatusRule::AfterShortSystemLog) != afterSystemLog) continue;
    if (!failure.empty()) return;
    const bool skipped = (command.skipBit & skip) != 0 ||
                         (command.rule == StatusRule::InsteadOfPrevious && previousGaveEntry);
    previousGaveEntry = !skipped && runCommand(command);
  }
}

bool SupportArchive::runCommand(const Command& command) {
  const auto now = std::chrono::steady_clock::now();
  if (!commandsDeadline) commandsDeadline = now + limits.allCommands;
  if (now >= *commandsDeadline) {
    log(wxString::Format("Skipped %s: the support commands used up their %lld ms", command.entry,
                         static_cast<long long>(limits.allCommands.count())));
    return false;
  }
  const auto deadline = std::min(now + limits.perCommand, *commandsDeadline);
  ShellCommand::Captured result =
      ShellCommand(command.commandText).capture(limits.outputBytes, deadline);
  if (result.timedOut) {
    log(wxString::Format("Stopped the command of %s at its time limit", command.entry));
    return false;
  }
  const bool succeeded = result.status == 0;
  if (!succeeded && !command.failureMessage.empty()) {
    log(wxString::Format(command.failureMessage, result.status));
  }
  if (!succeeded && command.rule != StatusRule::Always) return false;
  if (command.listsEnvironment) result.output = withoutSecrets(result.output);
  const bool cut = result.output.size() >= limits.outputBytes;
  addText(command.entry, cut ? textFromCutBytes(result.output) : textFromBytes(result.output));
  return true;
}

wxString readMemInfo() {
  const UniqueDescriptor file(open("/proc/meminfo", O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return wxString();
  std::string bytes;
  char piece[1023];
  for (;;) {
    const ssize_t count = read(file.get(), piece, sizeof piece);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    bytes.append(piece, static_cast<std::size_t>(count));
  }
  // Whole, so that no character is cut between two pieces.
  return shownTextFromSystem(bytes);
}
