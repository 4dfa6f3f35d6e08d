#include "SignalBridge.h"

#include <atomic>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <syslog.h>
#include <unistd.h>
#include <wx/app.h>

#include "EventBus.h"

namespace {

// The handler reads these descriptors; they are set before the handler is installed and
// cleared only after the handlers are gone.
int signalPipe[2] = {-1, -1};
int giveUp = -1;
volatile std::sig_atomic_t interruptCount = 0;
// Lock-free, so the handler may set it; read by the client's thread once it gives up.
std::atomic<int> firstNumber{0};
static_assert(std::atomic<int>::is_always_lock_free);
constexpr unsigned char kStopWatching = 0;
constexpr int kWatchedSignals[] = {SIGTERM, SIGINT, SIGQUIT};
SignalBridge* processBridge = nullptr;

void onSignal(int number) {
  const int savedErrno = errno;
  if (number == SIGINT) {
    interruptCount = interruptCount + 1;
    if (interruptCount > 1) std::signal(SIGINT, SIG_DFL);
  }
  int none = 0;
  if (firstNumber.compare_exchange_strong(none, number)) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t ignored = write(giveUp, &one, sizeof one);
  }
  const unsigned char byte = static_cast<unsigned char>(number);
  [[maybe_unused]] const ssize_t ignored = write(signalPipe[1], &byte, 1);
  errno = savedErrno;
}

void requestExit(int number) {
  // Said by the engine as it takes the request: a command-line client, which never takes
  // one, keeps its standard output for the answer.
  if (number == SIGINT) {
    static const char kText[] = "Received Ctrl-C, shutting down Manager, closing connections.\n";
    [[maybe_unused]] const ssize_t ignored = write(STDOUT_FILENO, kText, sizeof kText - 1);
  }
  syslog(LOG_INFO, "Received SIG %d, shutting down Manager, closing connections.", number);
  AppExitRequestPayload request;
  request.confirm = false;
  postEvent<EVT_APP_EXIT_REQUEST>(request);
}

}  // namespace

SignalBridge::SignalBridge() {
  std::signal(SIGPIPE, SIG_IGN);
  processBridge = this;
  startWatching();
}

SignalBridge::~SignalBridge() {
  stopWatching();
  processBridge = nullptr;
}

SignalBridge* SignalBridge::current() { return processBridge; }

void SignalBridge::startWatching() {
  if (watcher.joinable()) return;
  if (pipe2(signalPipe, O_CLOEXEC) != 0) return;
  // Written once, by the first signal, and never read: it stays readable.
  giveUp = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  firstNumber = 0;
  watcher = std::thread(&SignalBridge::watchThreadRoutine, this, signalPipe[0]);
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int number : kWatchedSignals) sigaction(number, &action, nullptr);
}

void SignalBridge::stopWatching() {
  if (!watcher.joinable()) return;
  for (int number : kWatchedSignals) std::signal(number, SIG_DFL);
  const unsigned char stop = kStopWatching;
  [[maybe_unused]] const ssize_t ignored = write(signalPipe[1], &stop, 1);
  watcher.join();
  for (int* end : {&signalPipe[0], &signalPipe[1], &giveUp}) {
    if (*end >= 0) ::close(*end);
    *end = -1;
  }
}

int SignalBridge::giveUpDescriptor() const { return giveUp; }

int SignalBridge::firstSignal() const { return firstNumber; }

int SignalBridge::signalled() { return processBridge ? processBridge->firstSignal() : 0; }

int SignalBridge::processGiveUpDescriptor() {
  return processBridge ? processBridge->giveUpDescriptor() : -1;
}

void SignalBridge::applicationEnding() {
  if (!processBridge) return;
  std::lock_guard<std::mutex> lock(processBridge->requestMutex);
  processBridge->requestsStopped = true;
}

void SignalBridge::watchThreadRoutine(int readEnd) {
  unsigned char number = 0;
  for (;;) {
    const ssize_t got = read(readEnd, &number, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got != 1 || number == kStopWatching) return;
    // The request is made on the main thread, where the application object lives; without
    // one there is nobody to ask. The framework may be letting go of it meanwhile, so it is
    // reached only under the lock that its clean-up takes (applicationEnding).
    std::lock_guard<std::mutex> lock(requestMutex);
    if (requestsStopped) continue;
    if (wxAppConsole* application = wxAppConsole::GetInstance()) {
      const int signalNumber = number;
      application->CallAfter([signalNumber] { requestExit(signalNumber); });
    }
  }
}
