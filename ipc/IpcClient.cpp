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
#include <optional>
#include <string>
#include <utility>

#include "PeerTrust.h"
#include "core/ProgramStart.h"
#include "core/UniqueDescriptor.h"
#include "core/Utf8Text.h"

const char* const kIpcSocketDirectory = "/tmp/rmxu_ipc";

namespace {

// Read straight into the answer, so a long answer (the full-state document) takes few calls.
constexpr std::size_t kReadPiece = 65536;
// A connect to a full listen queue blocks; in steps this long, so that giving up is seen.
constexpr std::chrono::milliseconds kConnectStep{200};
// How long the probe after an answer without a byte waits for a live server to close it.
constexpr std::chrono::milliseconds kListenerProbeLimit{2000};

const char* const kClosedWithoutAnswer =
    "IPC client AF_UNIX read error: the server closed the connection without an answer";

const char* const kGivenUp = "IPC client: given up before the answer came";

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

sockaddr_un socketAddress() {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, ipcSocketPath().utf8_str().data(), sizeof address.sun_path - 1);
  return address;
}

wxString tooLongText(std::size_t maximum) {
  constexpr std::size_t kMiB = 1048576;
  const unsigned long size = static_cast<unsigned long>(maximum % kMiB == 0 ? maximum / kMiB : maximum);
  return wxString::Format("IPC client AF_UNIX read error: the answer passed %lu %s", size,
                          maximum % kMiB == 0 ? "MiB" : "bytes");
}

enum class Wait { Ready, Late, GivenUp };

bool givenUp(int giveUp) {
  if (giveUp < 0) return false;
  pollfd entry{giveUp, POLLIN, 0};
  return poll(&entry, 1, 0) > 0;
}

// Waits until the socket is ready for `events`, the deadline passes or the caller gives up.
Wait waitReady(int socket, short events, const Deadline& deadline, int giveUp) {
  for (;;) {
    int timeout = -1;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) return Wait::Late;
      timeout = static_cast<int>(left.count());
    }
    // poll leaves a negative descriptor out.
    pollfd entries[2] = {{socket, events, 0}, {giveUp, POLLIN, 0}};
    const int ready = poll(entries, 2, timeout);
    if (ready > 0 && entries[1].revents != 0) return Wait::GivenUp;
    if (ready > 0) return Wait::Ready;
    if (ready == 0) return Wait::Late;
    if (errno != EINTR) return Wait::Ready;  // let the socket call report the error
  }
}

// A non-blocking AF_UNIX connect to a full listen queue fails at once and leaves nothing to
// poll for, so this one blocks; the kernel bounds its wait for room in the queue by the
// send timeout, set to short steps so that giving up is seen between them. Returns the
// failure, or nothing once connected.
std::optional<IpcOutcome> connectBefore(int socket, Clock::time_point deadline, int giveUp,
                                        wxString& error) {
  const sockaddr_un address = socketAddress();
  for (;;) {
    if (givenUp(giveUp)) {
      error = kGivenUp;
      return IpcOutcome::GivenUp;
    }
    // A zero send timeout would mean no bound at all.
    const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    const auto step = std::min<long long>(left, std::chrono::microseconds(kConnectStep).count());
    const timeval timeout{static_cast<time_t>(step / 1000000), static_cast<suseconds_t>(step % 1000000)};
    if (setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0) {
      error = systemError("IPC client AF_UNIX connect error %lu (%s)");
      return IpcOutcome::NoService;
    }
    if (connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      return std::nullopt;
    }
    if (errno == EAGAIN || errno == EINTR) continue;
    error = systemError("IPC client AF_UNIX connect error %lu (%s)");
    return IpcOutcome::NoService;
  }
  error = "IPC client AF_UNIX connect timed out: the command socket's queue stayed full";
  return IpcOutcome::TimedOut;
}

// Returns the failure, or nothing once the whole request is handed over.
std::optional<IpcOutcome> sendBefore(int socket, const std::string& bytes, Clock::time_point deadline,
                                     int giveUp, wxString& error) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t sent = send(socket, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) {
      written += static_cast<std::size_t>(sent);
    } else if (errno == EAGAIN) {
      const Wait wait = waitReady(socket, POLLOUT, deadline, giveUp);
      if (wait == Wait::GivenUp) {
        error = kGivenUp;
        return IpcOutcome::GivenUp;
      }
      if (wait == Wait::Late) {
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

enum class Listener { Alive, Gone, GivenUp };

// Whether a server still listens on the socket path, asked with a connection that sends
// nothing. A dead engine's socket file refuses the connect; a listener that dies with the
// connection still in its queue resets it. A live server reads the end at once and closes:
// that, a full queue, a server too slow to close it within kListenerProbeLimit, or a probe
// that cannot be made, all count as alive, since the server closed its connection cleanly.
Listener probeListener(const Deadline& deadline, int giveUp) {
  const UniqueDescriptor probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (probe.get() < 0) return Listener::Alive;
  const sockaddr_un address = socketAddress();
  if (connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return errno == ECONNREFUSED || errno == ENOENT ? Listener::Gone : Listener::Alive;
  }
  shutdown(probe.get(), SHUT_WR);
  Clock::time_point until = Clock::now() + kListenerProbeLimit;
  if (deadline) until = std::min(until, *deadline);
  for (;;) {
    const Wait wait = waitReady(probe.get(), POLLIN, until, giveUp);
    if (wait == Wait::GivenUp) return Listener::GivenUp;
    if (wait == Wait::Late) return Listener::Alive;
    char byte = 0;
    const ssize_t got = recv(probe.get(), &byte, 1, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return got < 0 && errno == ECONNRESET ? Listener::Gone : Listener::Alive;
  }
}

IpcOutcome readAnswer(int socket, const IpcRequestBounds& bounds, const Deadline& deadline,
                      std::string& answer, wxString& error) {
  std::string reply;
  for (;;) {
    const Wait wait = waitReady(socket, POLLIN, deadline, bounds.giveUp);
    if (wait == Wait::GivenUp) {
      error = kGivenUp;
      return IpcOutcome::GivenUp;
    }
    if (wait == Wait::Late) {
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
    if (reply.size() > bounds.maximumAnswer) {
      error = tooLongText(bounds.maximumAnswer);
      return IpcOutcome::TooLong;
    }
  }
  if (reply.empty()) {
    switch (probeListener(deadline, bounds.giveUp)) {
      case Listener::Alive:
        break;
      case Listener::Gone:
        error = kClosedWithoutAnswer;
        return IpcOutcome::Broken;
      case Listener::GivenUp:
        error = kGivenUp;
        return IpcOutcome::GivenUp;
    }
  }
  answer = std::move(reply);
  return IpcOutcome::Answered;
}

}  // namespace

wxString ipcSocketPath() { return wxString::Format("%s/socket", kIpcSocketDirectory); }

wxString ipcLockPath() { return ipcSocketPath() + ".lock"; }

IpcOutcome sendIpcRequest(const wxString& request, wxString& answer, wxString& error,
                          const IpcRequestBounds& bounds) {
  std::string bytes;
  const IpcOutcome outcome = sendIpcRequest(request, bytes, error, bounds);
  if (outcome != IpcOutcome::Answered) return outcome;
  // Taken as the empty text, it would read as an empty success.
  std::optional<wxString> text = textFromUtf8(bytes);
  if (!text) {
    error = "IPC client: the answer is not valid UTF-8 text";
    return IpcOutcome::Undecodable;
  }
  answer = std::move(*text);
  return outcome;
}

IpcOutcome sendIpcRequest(const wxString& request, wxString& answer, wxString& error,
                          std::optional<std::chrono::milliseconds> limit) {
  IpcRequestBounds bounds;
  bounds.limit = limit;
  return sendIpcRequest(request, answer, error, bounds);
}

IpcOutcome sendIpcRequest(const wxString& request, std::string& answer, wxString& error,
                          std::optional<std::chrono::milliseconds> limit) {
  IpcRequestBounds bounds;
  bounds.limit = limit;
  return sendIpcRequest(request, answer, error, bounds);
}

IpcOutcome sendIpcRequest(const wxString& request, std::string& answer, wxString& error,
                          const IpcRequestBounds& given) {
  IpcRequestBounds bounds = given;
  if (bounds.giveUp < 0) bounds.giveUp = ProgramStart::giveUpDescriptor();
  std::optional<std::string> encoded = utf8FromText(request);
  if (!encoded) {
    error = "IPC client: the request holds text that cannot be encoded as UTF-8";
    return IpcOutcome::Unsendable;
  }
  std::string bytes = std::move(*encoded);
  bytes.push_back(kIpcEndByte);
  // The limit bounds the exchange with the server, not the conversion of a long request.
  const Clock::time_point start = Clock::now();
  const Deadline answerDeadline = bounds.limit ? Deadline(start + *bounds.limit) : std::nullopt;
  const Clock::time_point deliveryDeadline = answerDeadline.value_or(start + kIpcDeliveryLimit);

  UniqueDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) {
    error = systemError("IPC client AF_UNIX socket error %lu (%s)");
    return IpcOutcome::NoService;
  }
  if (const auto failed = connectBefore(socket.get(), deliveryDeadline, bounds.giveUp, error)) {
    return *failed;
  }
  if (!serverIsTrusted(socket.get())) {
    error = "IPC client: the command socket belongs to another user";
    wxLogWarning("Ignoring the command socket %s: it is served by another user", ipcSocketPath());
    return IpcOutcome::NoService;
  }
  if (const auto failed = sendBefore(socket.get(), bytes, deliveryDeadline, bounds.giveUp, error)) {
    return *failed;
  }
  return readAnswer(socket.get(), bounds, answerDeadline, answer, error);
}
