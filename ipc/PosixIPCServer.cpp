#include "PosixIPCServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <wx/log.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "AccessLevel.h"
#include "IpcClient.h"
#include "SocketDirectory.h"
#include "ThrottledCount.h"
#include "core/UniqueDescriptor.h"
#include "core/Utf8Text.h"

namespace {

constexpr std::size_t kMaximumRequest = 1048576;
constexpr std::size_t kRequestReadPiece = 65536;
constexpr int kBacklog = 32;
// Refused connections and failing accepts are logged at most this often.
constexpr std::chrono::seconds kRefusalLogInterval{10};
// After an accept fails for want of descriptors, the listener pauses this long.
constexpr int kAcceptPauseMs = 100;
// How long a connection may still take to send its request once the server stops.
constexpr std::chrono::milliseconds kStopGrace{200};
// The answer to a request that arrives while the server stops.
const char* const kStoppedAnswer = "FAILED";
// The answer to a request whose bytes are not UTF-8 text: it reaches no command word.
const char* const kNotUtf8Answer = "ERROR: Invalid request: not UTF-8 text";
// Sent in place of an answer that UTF-8 cannot carry, which would otherwise go out as the
// empty answer and read as success.
const char* const kUnencodableAnswer = "ERROR: The answer holds text that cannot be sent as UTF-8";

using Clock = std::chrono::steady_clock;

// The key under which connections whose credentials cannot be read are counted.
constexpr uid_t kUnknownUser = static_cast<uid_t>(-1);

unsigned long lastError() { return static_cast<unsigned long>(errno); }

// Waits until `socket` is ready for `events`: false when the deadline passed first, the
// server is stopping (`wake` readable) or poll failed.
bool waitReadyOrWoken(int socket, short events, int wake, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd entries[2] = {{socket, events, 0}, {wake, POLLIN, 0}};
    const int ready = poll(entries, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || entries[1].revents != 0) return false;
    if (entries[0].revents != 0) return true;
  }
}

// Reads the request through its first 0x04 and not a byte further (peeking finds where it
// ends), so nothing the client sent is read and thrown away. False when the connection
// ended, passed 1 MiB or took too long first. Once the server stops, the client has a short
// grace to finish its request: answered, it learns that the request failed instead of
// finding its connection reset.
bool readRequest(int socket, int wake, Clock::time_point deadline, std::string& request) {
  char piece[kRequestReadPiece];
  int stopSignal = wake;
  for (;;) {
    if (!waitReadyOrWoken(socket, POLLIN, stopSignal, deadline)) {
      const Clock::time_point now = Clock::now();
      if (now < deadline && stopSignal >= 0) {
        stopSignal = -1;  // poll leaves a negative descriptor out
        deadline = std::min(deadline, now + kStopGrace);
        continue;
      }
      if (now >= deadline) {
        wxLogInfo("IPC Server: no whole request in time, closing the connection");
      }
      return false;
    }
    const std::size_t room = std::min(sizeof piece, kMaximumRequest + 1 - request.size());
    const ssize_t peeked = recv(socket, piece, room, MSG_PEEK | MSG_DONTWAIT);
    if (peeked < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (peeked <= 0) return false;
    const auto* end =
        static_cast<const char*>(std::memchr(piece, kIpcEndByte, static_cast<std::size_t>(peeked)));
    const std::size_t wanted =
        end ? static_cast<std::size_t>(end - piece) + 1 : static_cast<std::size_t>(peeked);
    const ssize_t got = recv(socket, piece, wanted, MSG_DONTWAIT);
    if (got <= 0) return false;
    const bool ended = end && static_cast<std::size_t>(got) == wanted;
    request.append(piece, static_cast<std::size_t>(got) - (ended ? 1 : 0));
    if (request.size() > kMaximumRequest) {
      wxLogInfo("IPC Server: a request passed 1 MiB without its end, closing the connection");
      return false;
    }
    if (ended) return true;
  }
}

void writeAnswer(int socket, int wake, Clock::time_point deadline, const std::string& answer) {
  std::size_t written = 0;
  while (written < answer.length()) {
    const ssize_t sent = send(socket, answer.data() + written, answer.length() - written,
                              MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) {
      written += static_cast<std::size_t>(sent);
    } else if (errno == EAGAIN) {
      if (!waitReadyOrWoken(socket, POLLOUT, wake, deadline)) {
        wxLogInfo("Failed to write ipc local response in time, %lu of %lu bytes written",
                  static_cast<unsigned long>(written), static_cast<unsigned long>(answer.length()));
        return;
      }
    } else if (errno != EINTR) {
      wxLogInfo("Failed to write ipc local response, %lu (%s)", lastError(), std::strerror(errno));
      return;
    }
  }
}

}  // namespace

struct PosixIPCServer::Shared : std::enable_shared_from_this<Shared> {
  Shared(IpcRequestHandler& requestHandler, IpcServerLimits serverLimits)
      : handler(requestHandler),
        limits(serverLimits),
        wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Shared() {
    if (wake >= 0) close(wake);
  }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  void listen(std::promise<bool> ready);
  int openListener();
  void admit(int connection);
  void serve(int connection, uid_t user, int level, Clock::time_point deadline);
  void connectionEnded(uid_t user);
  bool stopRequested();

  IpcRequestHandler& handler;
  const IpcServerLimits limits;
  // Readable once stop began: wakes every wait of the listener and the connections.
  const int wake;
  ThrottledCount refusals{kRefusalLogInterval};        // listener thread only
  ThrottledCount acceptFailures{kRefusalLogInterval};  // listener thread only

  std::mutex mutex;  // guards what follows; never held while waiting for a peer
  std::condition_variable lastConnectionEnded;
  bool stopping = false;
  int listening = -1;
  std::map<uid_t, std::size_t> openConnections;
  std::size_t connectionThreads = 0;
};

bool PosixIPCServer::Shared::stopRequested() {
  const std::lock_guard<std::mutex> hold(mutex);
  return stopping;
}

int PosixIPCServer::Shared::openListener() {
  wxString error;
  const UniqueDescriptor directory(openSocketDirectory(kIpcSocketDirectory, error));
  if (directory.get() < 0) {
    wxLogError("IPC Server cannot use its socket directory: %s", error);
    return -1;
  }
  UniqueDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (socket.get() < 0) {
    wxLogError("IPC Server AF_UNIX socket create failed, error %lu (%s)", lastError(),
               std::strerror(errno));
    return -1;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path(ipcSocketPath().utf8_str().data());
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  // A socket still at the path was left by an earlier engine: the instance lock our owner
  // holds says none other runs.
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    wxLogError("IPC Server cannot remove the old socket, error %lu (%s)", lastError(),
               std::strerror(errno));
    return -1;
  }
  if (bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    wxLogError("IPC Server bind AF_LOCAL socket failed, error %lu (%s)", lastError(),
               std::strerror(errno));
    return -1;
  }
  // Every local user may connect; the access level decides what each may do. The mode is
  // set here, not left to the process's file-creation mask.
  if (chmod(path.c_str(), 0777) != 0 || ::listen(socket.get(), kBacklog) != 0) {
    wxLogError("IPC Server listen AF_LOCAL socket failed, error %lu (%s)", lastError(),
               std::strerror(errno));
    unlink(path.c_str());
    return -1;
  }
  return fcntl(socket.get(), F_DUPFD_CLOEXEC, 0);
}

void PosixIPCServer::Shared::listen(std::promise<bool> ready) {
  const int socket = openListener();
  {
    const std::lock_guard<std::mutex> hold(mutex);
    this->listening = socket;
  }
  ready.set_value(socket >= 0);
  if (socket < 0) return;

  while (!stopRequested()) {
    pollfd entries[2] = {{socket, POLLIN, 0}, {wake, POLLIN, 0}};
    // No bound needed: stop makes `wake` readable and shuts the socket down.
    if (poll(entries, 2, -1) < 0 && errno != EINTR) break;
    if (entries[1].revents != 0) break;
    if (entries[0].revents == 0) continue;
    const int connection = accept4(socket, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (connection >= 0) {
      admit(connection);
      continue;
    }
    const int reason = errno;
    if (reason == EINTR || reason == EAGAIN || reason == ECONNABORTED) continue;
    unsigned long suppressed = 0;
    if (acceptFailures.due(suppressed)) {
      wxLogInfo("IPC Server accept AF_LOCAL socket failed, error %lu (%s) (%lu more not logged)",
                static_cast<unsigned long>(reason), std::strerror(reason), suppressed);
    }
    // Out of descriptors, the socket stays readable: pause instead of spinning.
    pollfd stop{wake, POLLIN, 0};
    poll(&stop, 1, kAcceptPauseMs);
  }
  unlink(ipcSocketPath().utf8_str().data());
  // Connections already queued are taken in, each to be answered rather than reset; with
  // the path gone no new one can come.
  for (;;) {
    const int queued = accept4(socket, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (queued < 0) break;
    admit(queued);
  }
  {
    // stop shuts the socket down under the mutex, so it never meets a reused number.
    const std::lock_guard<std::mutex> hold(mutex);
    this->listening = -1;
  }
  close(socket);
}

void PosixIPCServer::Shared::admit(int connection) {
  const Clock::time_point deadline = Clock::now() + limits.requestTime;
  ucred peer{};
  socklen_t length = sizeof peer;
  const bool known =
      getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && length == sizeof peer;
  if (!known) wxLogError("SO_PEERCRED failed! %d", errno);
  const uid_t user = known ? peer.uid : kUnknownUser;
  const int level = known ? accessLevel(peer.uid, getuid(), geteuid()) : 0;
  const std::size_t cap =
      level == 0 ? limits.connectionsWithoutAccess : limits.connectionsWithAccess;
  bool admitted = false;
  {
    const std::lock_guard<std::mutex> hold(mutex);
    std::size_t& open = openConnections[user];
    if (open < cap) {
      ++open;
      ++connectionThreads;
      admitted = true;
    }
  }
  if (!admitted) {
    close(connection);
    unsigned long suppressed = 0;
    if (refusals.due(suppressed)) {
      wxLogWarning(
          "IPC Server: user %lu has %lu connections open already, refusing more (%lu more not "
          "logged)",
          static_cast<unsigned long>(user), static_cast<unsigned long>(cap), suppressed);
    }
    return;
  }
  try {
    std::thread([self = shared_from_this(), connection, user, level, deadline] {
      self->serve(connection, user, level, deadline);
    }).detach();
  } catch (const std::system_error& failure) {
    wxLogError("IPC Server cannot start a connection thread: %s", failure.what());
    close(connection);
    connectionEnded(user);
  }
}

void PosixIPCServer::Shared::connectionEnded(uid_t user) {
  const std::lock_guard<std::mutex> hold(mutex);
  if (--openConnections[user] == 0) openConnections.erase(user);
  --connectionThreads;
  lastConnectionEnded.notify_all();
}

void PosixIPCServer::Shared::serve(int connection, uid_t user, int level,
                                   Clock::time_point deadline) {
  {
    const UniqueDescriptor socket(connection);
    std::string bytes;
    if (readRequest(connection, wake, deadline, bytes)) {
      const std::optional<wxString> request = textFromUtf8(bytes);
      IpcAnswer answer = kStoppedAnswer;
      if (!request) {
        answer = kNotUtf8Answer;
      } else if (!stopRequested()) {
        answer = level == 0 ? handler.answerWithoutAccess(*request)
                            : handler.processRequest(*request, level);
      }
      if (!answer.isEncodable()) {
        wxLogError("IPC Server: the answer to a request holds text that cannot be encoded as "
                   "UTF-8; an error was answered in its place");
        answer = kUnencodableAnswer;
      }
      // The empty answer is the close alone.
      writeAnswer(connection, wake, Clock::now() + limits.answerTime, answer.bytes());
    }
  }
  connectionEnded(user);
}

PosixIPCServer::PosixIPCServer(IpcRequestHandler& handler, IpcServerLimits limits)
    : shared(std::make_shared<Shared>(handler, limits)) {}

PosixIPCServer::~PosixIPCServer() { stop(); }

bool PosixIPCServer::start() {
  if (shared->wake < 0) {
    wxLogError("IPC Server cannot make its stop signal, error %lu (%s)", lastError(),
               std::strerror(errno));
    return false;
  }
  std::promise<bool> ready;
  std::future<bool> result = ready.get_future();
  try {
    listener = std::thread(&Shared::listen, shared, std::move(ready));
  } catch (const std::system_error& failure) {
    wxLogError("IPC Server cannot start its listener thread: %s", failure.what());
    return false;
  }
  if (result.wait_for(shared->limits.startWait) != std::future_status::ready) {
    wxLogError("IPC Server: the listener did not get ready within %ld ms",
               static_cast<long>(shared->limits.startWait.count()));
    return false;
  }
  return result.get();
}

void PosixIPCServer::stop() {
  {
    const std::lock_guard<std::mutex> hold(shared->mutex);
    if (shared->stopping) return;
    shared->stopping = true;
    const std::uint64_t one = 1;
    if (shared->wake >= 0 && write(shared->wake, &one, sizeof one) != sizeof one) {
      wxLogError("IPC Server cannot signal its stop, error %lu (%s)", lastError(),
                 std::strerror(errno));
    }
    // The listener closes the socket only after taking the mutex, so this is still ours.
    if (shared->listening >= 0) shutdown(shared->listening, SHUT_RDWR);
  }
  if (listener.joinable()) listener.join();
  std::unique_lock<std::mutex> hold(shared->mutex);
  if (!shared->lastConnectionEnded.wait_for(hold, shared->limits.stopWait,
                                            [this] { return shared->connectionThreads == 0; })) {
    wxLogWarning("IPC Server stopped with %lu connections still being answered",
                 static_cast<unsigned long>(shared->connectionThreads));
  }
}
