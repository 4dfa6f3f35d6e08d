#include "FileCustomLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/filename.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "EventBus.h"
#include "FileOwnership.h"
#include "Language.h"
#include "LogFileLines.h"
#include "LogLevelPrefix.h"
#include "LogRecordTime.h"
#include "PlatformState.h"
#include "RegularFileTail.h"
#include "ReplacementCharacters.h"
#include "SystemPlaces.h"
#include "UniqueDescriptor.h"

namespace {

constexpr std::int32_t kMinimumLogSizeKiB = 64;

wxString timeStamp(std::time_t at) {
  char stamp[32];
  std::tm local{};
  localtime_r(&at, &local);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  return stamp;
}

}  // namespace

FileCustomLog::FileCustomLog(const wxString& fileName, const wxString& fallback)
    : configuredFileName(fileName), fallbackFileName(fallback), currentFileName(fileName) {
  if (maxLogSizeKiB < kMinimumLogSizeKiB) maxLogSizeKiB = kMinimumLogSizeKiB;
  std::lock_guard<std::recursive_mutex> lock(logMutex);
  openFile();
}

FileCustomLog::~FileCustomLog() {
  std::lock_guard<std::recursive_mutex> lock(logMutex);
  failed = true;
  closeFile();
}

void FileCustomLog::closeFile() {
  if (file) std::fclose(file);
  file = nullptr;
}

void FileCustomLog::openFile() {
  for (;;) {
    int error = makeDirectories(wxFileName(currentFileName).GetPath(), 0755);
    wxString reason;
    if (error == 0) {
      // Never through a link: run as root through sudo with the log in the user's home,
      // one planted there would have root write to (and set the mode of) any file. Nor into
      // a named pipe, whose opening would wait for a reader for good. Open for reading too,
      // so that the log text is read through this descriptor and not by name again.
      int descriptor =
          open(currentFileName.fn_str(),
               O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0644);
      struct stat kind {};
      if (descriptor >= 0 && (fstat(descriptor, &kind) != 0 || !S_ISREG(kind.st_mode))) {
        close(descriptor);
        descriptor = -1;
        errno = EINVAL;
        reason = "Not a regular file";
      }
      if (descriptor >= 0) {
        // The mode given to open() is reduced by the umask; the log is always 0644.
        struct stat info {};
        if (fstat(descriptor, &info) == 0 && info.st_size == 0) fchmod(descriptor, 0644);
        file = fdopen(descriptor, "a");
        if (!file) close(descriptor);
      }
      if (!file) error = errno;
    }
    if (file) {
      failed = false;
      wxString unreadable;
      appendLine(
          std::time(nullptr), "INFO  :",
          "Logging to " + absolutePath(currentFileName, unreadable).value_or(currentFileName));
      return;
    }
    // The number alone tells a person little: the system's words for it follow.
    if (reason.empty()) reason = std::strerror(error);
    postEvent<EVT_DISPLAY_SINGLE_MESSAGE_BOX>(MessageBoxEvent(
        wxString::Format(translate("LOGFILE_OPEN_ERROR_MSG"), currentFileName, error) + ": " +
            reason,
        516));
    closeFile();
    if (currentFileName == fallbackFileName) {
      failed = true;
      return;
    }
    currentFileName = fallbackFileName;
  }
}

void FileCustomLog::appendLine(std::time_t at, const char* word, const wxString& text) {
  // A record is never lost to a character that UTF-8 cannot carry: that one is replaced.
  const std::string line = utf8WithReplacementCharacters(timeStamp(at) + " " + word + text + lineEnd);
  std::fwrite(line.data(), 1, line.size(), file);
  std::fflush(file);
  fsync(fileno(file));
}

void FileCustomLog::DoLogRecord(wxLogLevel level, const wxString& message,
                                const wxLogRecordInfo& info) {
  std::lock_guard<std::recursive_mutex> lock(logMutex);
  postLogItem(level, message, info);
  if (failed) return;
  struct stat status {};
  const long long limit = static_cast<long long>(maxLogSizeKiB) * 1024;
  if (fstat(fileno(file), &status) == 0 && static_cast<long long>(status.st_size) > limit) {
    failed = true;
    closeFile();
    std::rename(currentFileName.fn_str(), (currentFileName + ".0").fn_str());
    openFile();
    if (failed) return;
  }
  appendLine(recordMadeAt(info), logLevelPrefix(level), message);
}

std::size_t FileCustomLog::readLimitBytes() {
  // A file the log wrote itself is at most the limit plus the one record that turned it
  // over; twice the limit holds it whole, that record cut to kLongestShownLine at most.
  return 2 * static_cast<std::size_t>(std::max(maxLogSizeKiB, kMinimumLogSizeKiB)) * 1024;
}

wxString FileCustomLog::getLogText() {
  wxString olderFileName;
  UniqueDescriptor current(-1);
  {
    // The lock guards the file and its name, not the reading: a copy of the descriptor
    // stays valid whatever a rotation does meanwhile.
    std::lock_guard<std::recursive_mutex> lock(logMutex);
    if (failed) {
      return wxString::Format("%s %sUnable to log to file %s!%s", timeStamp(std::time(nullptr)),
                              "ERROR :", configuredFileName, "\n");
    }
    olderFileName = currentFileName + ".0";
    current.reset(fcntl(fileno(file), F_DUPFD_CLOEXEC, 0));
  }
  // The older copy, which has no descriptor of ours any more, is opened as someone else's
  // file would be.
  RegularFileTail::Outcome outcome = RegularFileTail::Outcome::Failed;
  int error = 0;
  const UniqueDescriptor older(openRegularFile(olderFileName, outcome, error));
  if (older.get() < 0 && outcome != RegularFileTail::Outcome::Missing) {
    wxLogWarning("Log file %s not shown: %s", olderFileName,
                 RegularFileTail::notRead(outcome, error).reason());
  }
  const LogTextBounds bounds{readLimitBytes(), kLongestShownLine};
  wxString text;
  if (older.get() >= 0) text = newestLogLines(older.get(), bounds);
  if (current.get() >= 0) text += newestLogLines(current.get(), bounds);
  return text;
}

void FileCustomLog::clearLog() {
  std::lock_guard<std::recursive_mutex> lock(logMutex);
  if (failed) return;
  failed = true;
  closeFile();
  wxRemoveFile(currentFileName);
  if (wxFileName::FileExists(currentFileName + ".0")) wxRemoveFile(currentFileName + ".0");
  openFile();
}
