/*
 * Starts the program as a background engine, talks to it over the command socket and reads its
 * memory and CPU use from /proc. start() forks a starter process, waits for it to end and then
 * finds the daemon's pid through the socket, since the daemon is not a child of this process. That
 * pid is what memory(), cpuSeconds() and the destructor work on, so start() has to succeed before
 * they are of use. The requests go through askForBytes(), which bounds each one to 30 seconds.
 */
#include "bench/HeadlessDaemon.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

#include "ipc/IpcClient.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kStartLimit = std::chrono::seconds(60);
constexpr auto kStopLimit = std::chrono::seconds(30);
constexpr auto kPoll = std::chrono::milliseconds(20);

// Prepared before the fork: the child of a threaded process may only exec.
std::vector<std::string> environmentWithHome(const std::string& home) {
  // The new HOME is put in and the inherited one left out, so the list holds one HOME entry from
  // here and no second value to choose from.
  std::vector<std::string> environment{"HOME=" + home};
  for (char** entry = environ; *entry; ++entry) {
    if (std::strncmp(*entry, "HOME=", 5) != 0) environment.emplace_back(*entry);
  }
  return environment;
}

// The pointers lead into the given strings, which must therefore stay alive and unchanged until
// execve has read them. The closing null is how execve finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> list;
  for (std::string& text : texts) list.push_back(text.data());
  list.push_back(nullptr);
  return list;
}

// waitpid has no time limit of its own, so it is polled. A starter that is too slow is killed and
// then reaped, so that it does not remain as a zombie.
bool waitForStarter(pid_t starter, int& status) {
  const auto deadline = Clock::now() + kStartLimit;
  while (Clock::now() < deadline) {
    if (::waitpid(starter, &status, WNOHANG) == starter) return true;
    std::this_thread::sleep_for(kPoll);
  }
  ::kill(starter, SIGKILL);
  ::waitpid(starter, &status, 0);
  return false;
}

// The process that listens on the command socket.
pid_t commandServer() {
  const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // One byte less than the field is copied into a zeroed structure, so the path stays
  // zero-terminated even when it is cut.
  std::strncpy(address.sun_path, ipcSocketPath().utf8_str().data(), sizeof address.sun_path - 1);
  ucred peer{};
  socklen_t length = sizeof peer;
  const bool found =
      socket >= 0 &&
      ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0;
  // The connection served only to read the peer's credentials; it is closed without a request.
  if (socket >= 0) ::close(socket);
  return found ? peer.pid : -1;
}

// Gone, or a zombie that whoever reaps in this namespace has still to reap.
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  // The name in parentheses may itself contain ')', so the last one counts. In "42 (a) b) Z 1" the
  // state letter stands two places after it.
  const auto close = text.rfind(')');
  return close != std::string::npos && text.compare(close + 2, 1, "Z") == 0;
}

std::size_t statusKiB(const std::string& text, const std::string& key) {
  // The leading newline ties the key to the start of a line. In "\nVmRSS:\t 5120 kB" the number is
  // read from just after the colon; stoul skips the blanks and stops before "kB", giving 5120. A
  // missing key gives 0.
  const auto at = text.find("\n" + key + ":");
  return at == std::string::npos ? 0 : std::stoul(text.substr(at + key.size() + 2));
}

}  // namespace

bool HeadlessDaemon::start(const std::string& program, const std::string& home,
                           std::string& error) {
  std::vector<std::string> environment = environmentWithHome(home);
  std::vector<std::string> arguments{program, "-e", "-l", home + "/engine.log"};
  std::vector<char*> environmentList = pointers(environment);
  std::vector<char*> argumentList = pointers(arguments);
  const pid_t starter = ::fork();
  if (starter < 0) {
    error = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  // The child exits with 127 when execve fails, which the parent sees below as a failed start.
  // _exit skips the exit handlers and stream buffers copied from the parent.
  if (starter == 0) {
    ::execve(program.c_str(), argumentList.data(), environmentList.data());
    ::_exit(127);
  }
  int status = 0;
  if (!waitForStarter(starter, status)) {
    error = "the starter did not return within a minute";
    return false;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    error = "the starter ended with status " + std::to_string(WEXITSTATUS(status)) +
            " (log: " + home + "/engine.log)";
    return false;
  }
  // The pid from fork belongs to the starter, which has ended by now.
  daemon = commandServer();
  if (daemon <= 0) error = "no process serves the command socket";
  return daemon > 0;
}

HeadlessDaemon::~HeadlessDaemon() {
  if (daemon <= 0) return;
  std::string error;
  // The result is not looked at: if STOP did not arrive, the wait below runs out and SIGKILL ends
  // the daemon.
  ask("STOP", error);
  const auto deadline = Clock::now() + kStopLimit;
  while (!ended(daemon) && Clock::now() < deadline) std::this_thread::sleep_for(kPoll);
  if (!ended(daemon)) ::kill(daemon, SIGKILL);
}

wxString HeadlessDaemon::ask(const wxString& request, std::string& error) const {
  const std::string answer = askForBytes(request, error);
  return wxString::FromUTF8(answer.data(), answer.size());
}

// An empty string can be an empty answer or a failure; error is written only on failure, so the
// caller should clear it first to tell the two apart.
std::string HeadlessDaemon::askForBytes(const wxString& request, std::string& error,
                                        std::size_t maximumAnswer) const {
  std::string answer;
  wxString failure;
  IpcRequestBounds bounds;
  bounds.limit = std::chrono::seconds(30);
  bounds.maximumAnswer = maximumAnswer;
  if (sendIpcRequest(request, answer, failure, bounds) != IpcOutcome::Answered) {
    error = request.utf8_string() + ": " + failure.utf8_string();
    return std::string();
  }
  return answer;
}

bool HeadlessDaemon::askUntil(const wxString& request, const wxString& expected,
                              std::chrono::seconds limit, std::string& error) const {
  const auto deadline = Clock::now() + limit;
  wxString answer;
  // A failed request counts as a wrong answer and is tried again, so error may hold an earlier
  // failure even when the result is true. The deadline is checked between requests, and one that
  // is slow can run past it.
  while (Clock::now() < deadline) {
    answer = ask(request, error);
    if (answer.Strip(wxString::both) == expected) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  error = request.utf8_string() + ": answered \"" + answer.utf8_string() + "\"";
  return false;
}

HeadlessDaemon::Memory HeadlessDaemon::memory() const {
  std::ifstream file("/proc/" + std::to_string(daemon) + "/status");
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return {statusKiB(text, "VmRSS"), statusKiB(text, "VmHWM")};
}

double HeadlessDaemon::cpuSeconds() const {
  std::ifstream file("/proc/" + std::to_string(daemon) + "/stat");
  std::string text;
  std::getline(file, text);
  // The name in parentheses may hold blanks; user and system time are the 12th and 13th
  // fields after it.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  // Skips the state letter and the ten fields after it.
  for (int i = 0; i < 11; ++i) fields >> field;
  unsigned long long user = 0;
  unsigned long long system = 0;
  fields >> user >> system;
  // The kernel counts in clock ticks: 250 ticks at 100 a second are 2.5 seconds.
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}
