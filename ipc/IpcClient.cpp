#include "IpcClient.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>
#include <wx/log.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "PeerTrust.h"
#include "core/UniqueDescriptor.h"

const char* const kIpcSocketDirectory = "/tmp/rmxu_ipc";

namespace {

constexpr std::size_t kMaximumAnswer = 1048576;
// Read straight into the answer, so a long answer (the full-state document) takes few calls.
constexpr std::size_t kReadPiece = 65536;

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;

wxString systemError(const char* format) {
  const int error = errno;
  return wxString::Format(format, static_cast<unsigned long>(error), std::strerror(error));
}

bool serverIsTrusted(int socket) {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer) {
    return false;
  }
  return trustsPeer(peer.uid);
}

// Waits until the socket is ready for `events`; false when the deadline passed first.
bool waitReady(int socket, short events, const Deadline& deadline) {
  for (;;) {
    int timeout = -1;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) return false;
      timeout = static_cast<int>(left.count());
    }
    pollfd entry{socket, events, 0};
    const int ready = poll(&entry, 1, timeout);
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return true;  // let the socket call report the error
  }
}

// A non-blocking AF_UNIX connect to a full listen queue fails at once and leaves nothing to
// poll for, so this one blocks; the kernel bounds its wait for room in the queue by the
// send timeout. Returns the failure, or nothing once connected.
std::optional<IpcOutcome> connectBefore(int socket, Clock::time_point deadline, wxString& error) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, ipcSocketPath().utf8_str().data(), sizeof address.sun_path - 1);
  for (;;) {
    // A zero send timeout would mean no bound at all.
    const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    const timeval timeout{static_cast<time_t>(left / 1000000), static_cast<suseconds_t>(left % 1000000)};
    if (setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0) {
      error = systemError("IPC client AF_UNIX connect error %lu (%s)");
      return IpcOutcome::NoService;
    }
    if (connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return std::nullopt;
    if (errno == EAGAIN) break;
    if (errno == EINTR) continue;
    error = systemError("IPC client AF_UNIX connect error %lu (%s)");
    return IpcOutcome::NoService;
  }
  error = "IPC client AF_UNIX connect timed out: the command socket's queue stayed full";
  return IpcOutcome::TimedOut;
}

// Returns the failure, or nothing once the whole request is handed over.
std::optional<IpcOutcome> sendBefore(int socket, const std::string& bytes, Clock::time_point deadline,
                                     wxString& error) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t sent = send(socket, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) {
      written += static_cast<std::size_t>(sent);
    } else if (errno == EAGAIN) {
      if (!waitReady(socket, POLLOUT, deadline)) {
        error = "IPC client AF_UNIX write timed out: the server took no more of the request";
        return IpcOutcome::TimedOut;
      }
    } else if (errno != EINTR) {
      error = systemError(written + 1 < bytes.size() ? "IPC AF_UNIX client write error %lu (%s)"
                                                     : "IPC AF_UNIX client writing delim error %lu (%s)");
      return IpcOutcome::Broken;
    }
  }
  return std::nullopt;
}

IpcOutcome readAnswer(int socket, const Deadline& deadline, std::string& answer,
                      wxString& error) {
  std::string reply;
  for (;;) {
    if (!waitReady(socket, POLLIN, deadline)) {
      error = "IPC client AF_UNIX read timed out: the answer did not end in time";
      return IpcOutcome::TimedOut;
    }
    const std::size_t start = reply.size();
    reply.resize(start + kReadPiece);
    const ssize_t got = recv(socket, &reply[start], kReadPiece, MSG_DONTWAIT);
    reply.resize(start + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) {
      error = systemError("IPC client AF_UNIX read error %lu (%s)");
      return IpcOutcome::Broken;
    }
    if (got == 0) break;
    if (reply.size() > kMaximumAnswer) {
      error = "IPC client AF_UNIX read error: the answer passed 1 MiB";
      return IpcOutcome::TooLong;
    }
  }
  if (reply.empty()) {
    error = "IPC client AF_UNIX read error: the server closed the connection without an answer";
    return IpcOutcome::Broken;
  }
  if (reply.size() == 1 && reply.front() == kIpcEndByte) reply.clear();
  answer = std::move(reply);
  return IpcOutcome::Answered;
}

}  // namespace

wxString ipcSocketPath() { return wxString::Format("%s/socket", kIpcSocketDirectory); }

wxString ipcLockPath() { return ipcSocketPath() + ".lock"; }

IpcOutcome sendIpcRequest(const wxString& request, wxString& answer, wxString& error,
                          std::optional<std::chrono::milliseconds> limit) {
  std::string bytes;
  const IpcOutcome outcome = sendIpcRequest(request, bytes, error, limit);
  if (outcome == IpcOutcome::Answered) answer = wxString::FromUTF8(bytes.data(), bytes.size());
  return outcome;
}

IpcOutcome sendIpcRequest(const wxString& request, std::string& answer, wxString& error,
                          std::optional<std::chrono::milliseconds> limit) {
  std::string bytes(request.utf8_str().data());
  bytes.push_back(kIpcEndByte);
  // The limit bounds the exchange with the server, not the conversion of a long request.
  const Clock::time_point start = Clock::now();
  const Deadline answerDeadline = limit ? Deadline(start + *limit) : std::nullopt;
  const Clock::time_point deliveryDeadline = answerDeadline.value_or(start + kIpcDeliveryLimit);

  UniqueDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) {
    error = systemError("IPC client AF_UNIX socket error %lu (%s)");
    return IpcOutcome::NoService;
  }
  if (const auto failed = connectBefore(socket.get(), deliveryDeadline, error)) return *failed;
  if (!serverIsTrusted(socket.get())) {
    error = "IPC client: the command socket belongs to another user";
    wxLogWarning("Ignoring the command socket %s: it is served by another user", ipcSocketPath());
    return IpcOutcome::NoService;
  }
  if (const auto failed = sendBefore(socket.get(), bytes, deliveryDeadline, error)) return *failed;
  return readAnswer(socket.get(), answerDeadline, answer, error);
}
