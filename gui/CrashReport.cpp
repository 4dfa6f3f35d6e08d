#include "CrashReport.h"

#include <execinfo.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>
#include <wx/log.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/ReplacementCharacters.h"
#include "core/Utf8Text.h"
#include "engine/ProductInfo.h"

namespace {

constexpr const char* kSystemLogPath = "/dev/log";
// Symbol texts of C++ frames can be long; what passes this is cut.
constexpr std::size_t kLongestRecord = 2048;
// backtrace_symbols_fd's lines for kMostFrames frames; the pipe holds at least this much.
constexpr std::size_t kFrameTextRoom = 32 * 1024;

// Writes until done; a descriptor that refuses is given up on, never waited for.
void writeAll(int descriptor, const char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t written = ::write(descriptor, data, length);
    if (written <= 0) return;
    data += written;
    length -= static_cast<std::size_t>(written);
  }
}

std::string recordHead(int priority) {
  return "<" + std::to_string(LOG_USER | priority) + ">" + program_invocation_short_name + "[" +
         std::to_string(::getpid()) + "]: ";
}

}  // namespace

CrashReport::CrashReport()
    : errorHead(recordHead(LOG_ERR)),
      infoHead(recordHead(LOG_INFO)),
      crashedText(std::string(kProductName) + " crashed, backtrace follows..."),
      completeText(std::string(kProductName) + " backtrace complete"),
      message("Unfortunately " + std::string(kProductName) +
              " has crashed.\n\nPlease see syslog for more information.\n"),
      frameTexts(kFrameTextRoom),
      record(kLongestRecord) {
  logSocket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // Non-blocking both ways: a frame text that the pipe cannot take is lost, never waited for.
  if (::pipe2(framePipe, O_CLOEXEC | O_NONBLOCK) != 0) framePipe[0] = framePipe[1] = -1;
  // The first backtrace loads the unwinder, which allocates: never inside the handler.
  void* frames[kMostFrames];
  ::backtrace(frames, kMostFrames);
}

CrashReport::~CrashReport() {
  if (logSocket >= 0) ::close(logSocket);
  for (const int end : framePipe) {
    if (end >= 0) ::close(end);
  }
}

void CrashReport::redirectTo(const wxString& path) {
  // Its encoding would be empty, which means standard output: say so rather than let the
  // message miss its file unnoticed.
  if (!isUnicodeText(path)) {
    wxLogWarning("%s", "The message of a crash goes to standard output: its file name " +
                           withReplacementCharacters(path) + " has no UTF-8 form");
    messagePath.clear();
    return;
  }
  messagePath = path.utf8_str().data();
}

void CrashReport::write() const {
  sendRecord(errorHead, crashedText);
  sendFrames();
  sendRecord(errorHead, completeText);
  printMessage();
}

void CrashReport::sendRecord(const std::string& head, std::string_view text, std::string_view more) const {
  if (logSocket < 0) return;
  // The form the system log daemons read from /dev/log; they add the time themselves.
  std::size_t used = 0;
  for (const std::string_view part : {std::string_view(head), text, more}) {
    const std::size_t taken = std::min(part.size(), record.size() - used);
    if (taken == 0) continue;  // an empty part may have no data at all
    std::memcpy(record.data() + used, part.data(), taken);
    used += taken;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, kSystemLogPath, std::strlen(kSystemLogPath));
  ::sendto(logSocket, record.data(), used, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address),
           sizeof address);
}

void CrashReport::sendFrames() const {
  if (framePipe[1] < 0) return;
  void* frames[kMostFrames];
  const int count = ::backtrace(frames, kMostFrames);
  ::backtrace_symbols_fd(frames, count, framePipe[1]);
  std::size_t filled = 0;
  for (;;) {
    const ssize_t got = ::read(framePipe[0], frameTexts.data() + filled, frameTexts.size() - filled);
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  const std::string_view texts(frameTexts.data(), filled);
  std::size_t start = 0;
  while (start < texts.size()) {
    std::size_t end = texts.find('\n', start);
    if (end == std::string_view::npos) end = texts.size();
    sendRecord(errorHead, "[bt]: ", texts.substr(start, end - start));
    start = end + 1;
  }
}

void CrashReport::printMessage() const {
  if (messagePath.empty()) {
    writeAll(STDOUT_FILENO, message.data(), message.size());
    return;
  }
  const int file = ::open(messagePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (file < 0) {
    // As the program's other texts for the person do when the "-r" file is out of reach.
    sendRecord(infoHead, std::string_view(message).substr(0, message.size() - 1));
    return;
  }
  writeAll(file, message.data(), message.size());
  ::close(file);
}
