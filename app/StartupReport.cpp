/*
 * Carries the result of a daemon's start over a pipe to the process that waits for it. open()
 * comes before the fork, so that both processes hold both ends; the starter then drops the write
 * end inside await(), and the daemon drops the read end and calls send(). The first byte sent
 * tells await() what follows and whether the report is whole before the pipe closes. Both ends are
 * closed through closeEnd(), which makes closing twice harmless.
 */
#include "StartupReport.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "core/ReplacementCharacters.h"
#include "core/Utf8Text.h"

namespace {

constexpr char kReady = 'R';
constexpr char kReadyWithNotice = 'N';
constexpr char kNoticeEnd = '\0';
constexpr char kAlreadyRunning = 'L';
constexpr char kFailed = 'F';

using Clock = std::chrono::steady_clock;

void closeEnd(int& end) {
  if (end >= 0) ::close(end);
  end = -1;
}

// Waits until `end` can be read; false when the deadline passed first.
bool readableBefore(int end, Clock::time_point deadline) {
  for (;;) {
    // Rounded up, so that a remaining 0.4 ms waits 1 ms; rounded down it would be 0 and count as a
    // passed deadline. Computed anew on each turn, so interrupted polls do not lengthen the wait.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd entry{end, POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return true;  // let read report it
  }
}

// The text's UTF-8 bytes up to its first zero, at most the longest a report carries.
std::string cutText(const wxString& text) {
  // c_str() ends the copy at the first zero byte, which inside a notice would be taken for its end
  // by await().
  return std::string(utf8WithReplacementCharacters(text).c_str())
      .substr(0, StartupReport::kLongestText);
}

}  // namespace

StartupReport::~StartupReport() {
  closeEnd(readEnd);
  closeEnd(writeEnd);
}

bool StartupReport::open(wxString& error) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    error = wxString::Format("Cannot make the start-up report pipe: %s", std::strerror(errno));
    return false;
  }
  readEnd = ends[0];
  writeEnd = ends[1];
  return true;
}

StartupReport::Received StartupReport::await(std::chrono::milliseconds limit) {
  // While the starter holds a write end itself, read cannot report the end of the pipe, and a
  // daemon that died would be noticed only when the limit passes.
  closeEnd(writeEnd);
  const Clock::time_point deadline = Clock::now() + limit;
  std::string bytes;
  char piece[512];
  for (;;) {
    if (!readableBefore(readEnd, deadline)) return {Kind::TimedOut, wxString()};
    const ssize_t got = ::read(readEnd, piece, sizeof piece);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    bytes.append(piece, static_cast<std::size_t>(got));
    // Ready and AlreadyRunning are whole at their first byte: the daemon's pipe may stay
    // open a moment longer in a program it starts.
    if (bytes[0] == kReady) return {Kind::Ready, wxString()};
    if (bytes[0] == kAlreadyRunning) return {Kind::AlreadyRunning, wxString()};
    // Whole at its end byte, for the same reason.
    const std::size_t noticeEnd = bytes.find(kNoticeEnd);
    // For 'N', "disk low" and the zero byte, noticeEnd is 9 and the text is the 8 bytes from index
    // 1.
    if (bytes[0] == kReadyWithNotice && noticeEnd != std::string::npos) {
      return {Kind::Ready, textFromUtf8OrEmpty(std::string_view(bytes).substr(1, noticeEnd - 1))};
    }
    // The longest failure report is 1 + 4096 bytes. A notice of full length has one byte more, its
    // end byte, and was returned above by then.
    if (bytes.size() > kLongestText + 1) break;
  }
  // A notice cut off before its end byte lands here too and counts as NoReport.
  if (bytes.empty() || bytes[0] != kFailed) return {Kind::NoReport, wxString()};
  bytes.erase(0, 1);
  return {Kind::Failed, textFromUtf8OrEmpty(bytes)};
}

void StartupReport::dropReadEnd() { closeEnd(readEnd); }

void StartupReport::send(Kind kind, const wxString& text) {
  if (writeEnd < 0) return;
  std::string bytes;
  switch (kind) {
    case Kind::Ready:
      bytes.push_back(text.empty() ? kReady : kReadyWithNotice);
      if (!text.empty()) bytes.append(cutText(text)).push_back(kNoticeEnd);
      break;
    case Kind::AlreadyRunning:
      bytes.push_back(kAlreadyRunning);
      break;
    default:
      bytes.push_back(kFailed);
      bytes.append(cutText(text));
      break;
  }
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t sent = ::write(writeEnd, bytes.data() + written, bytes.size() - written);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) break;
    written += static_cast<std::size_t>(sent);
  }
  // Closing is what ends a failure text for the reader, and the end set to -1 turns later calls
  // into no-ops.
  closeEnd(writeEnd);
}
