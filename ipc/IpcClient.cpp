#include "IpcClient.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wx/log.h>

const char* const kIpcSocketDirectory = "/tmp/rmxu_ipc";

namespace {

constexpr std::size_t kMaximumAnswer = 1048576;
constexpr std::size_t kReadPiece = 512;

using Clock = std::chrono::steady_clock;

class Descriptor {
 public:
  explicit Descriptor(int value) : fd(value) {}
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd; }

 private:
  int fd;
};

wxString systemError(const char* format) {
  const int error = errno;
  return wxString::Format(format, static_cast<unsigned long>(error), std::strerror(error));
}

// The server must belong to the caller's user or to root; root callers reach services of
// other users too.
bool serverIsTrusted(int socket) {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer) {
    return false;
  }
  const uid_t self = geteuid();
  return self == 0 || peer.uid == 0 || peer.uid == self || peer.uid == getuid();
}

// Waits until the socket is readable; false when the deadline passed first.
bool waitReadable(int socket, const std::optional<Clock::time_point>& deadline) {
  for (;;) {
    int timeout = -1;
    if (deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) return false;
      timeout = static_cast<int>(left.count());
    }
    pollfd entry{socket, POLLIN, 0};
    const int ready = poll(&entry, 1, timeout);
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return true;  // let the read report the error
  }
}

}  // namespace

wxString ipcSocketPath() { return wxString::Format("%s/socket", kIpcSocketDirectory); }

IpcOutcome sendIpcRequest(const wxString& request, wxString& answer, wxString& error,
                          std::optional<std::chrono::milliseconds> limit) {
  std::optional<Clock::time_point> deadline;
  if (limit) deadline = Clock::now() + *limit;

  Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) {
    error = systemError("IPC client AF_UNIX socket error %lu (%s)");
    return IpcOutcome::NoService;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, ipcSocketPath().utf8_str().data(), sizeof address.sun_path - 1);
  if (connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    error = systemError("IPC client AF_UNIX connect error %lu (%s)");
    return IpcOutcome::NoService;
  }
  if (!serverIsTrusted(socket.get())) {
    error = "IPC client: the command socket belongs to another user";
    wxLogWarning("Ignoring the command socket %s: it is served by another user", ipcSocketPath());
    return IpcOutcome::NoService;
  }

  std::string bytes(request.utf8_str().data());
  bytes.push_back('\x04');
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t sent = send(socket.get(), bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) {
      error = systemError(written + 1 < bytes.size() ? "IPC AF_UNIX client write error %lu (%s)"
                                                     : "IPC AF_UNIX client writing delim error %lu (%s)");
      return IpcOutcome::NoService;
    }
    written += static_cast<std::size_t>(sent);
  }

  std::string reply;
  char piece[kReadPiece];
  for (;;) {
    if (!waitReadable(socket.get(), deadline)) return IpcOutcome::TimedOut;
    const ssize_t got = recv(socket.get(), piece, sizeof piece, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = systemError("IPC client AF_UNIX read error %lu (%s)");
      return IpcOutcome::NoService;
    }
    if (got == 0) break;
    reply.append(piece, static_cast<std::size_t>(got));
    if (reply.size() > kMaximumAnswer) return IpcOutcome::TooLong;
  }
  answer = wxString::FromUTF8(reply.data(), reply.size());
  return IpcOutcome::Answered;
}
