#include "SignalBridge.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>
#include <wx/app.h>

#include "EventBus.h"

namespace {

int signalPipe[2] = {-1, -1};
volatile std::sig_atomic_t interruptCount = 0;
constexpr unsigned char kStopWatching = 0;

void onSignal(int number) {
  const int savedErrno = errno;
  if (number == SIGINT) {
    static const char kText[] = "Received Ctrl-C, shutting down Manager, closing connections.\n";
    [[maybe_unused]] const ssize_t ignored = write(STDOUT_FILENO, kText, sizeof kText - 1);
    interruptCount = interruptCount + 1;
    if (interruptCount > 1) std::signal(SIGINT, SIG_DFL);
  }
  const unsigned char byte = static_cast<unsigned char>(number);
  [[maybe_unused]] const ssize_t ignored = write(signalPipe[1], &byte, 1);
  errno = savedErrno;
}

void requestExit(int number) {
  syslog(LOG_INFO, "Received SIG %d, shutting down Manager, closing connections.", number);
  AppExitRequestPayload request;
  request.confirm = false;
  postEvent<EVT_APP_EXIT_REQUEST>(request);
}

}  // namespace

SignalBridge::SignalBridge() {
  std::signal(SIGPIPE, SIG_IGN);
  if (pipe2(signalPipe, O_CLOEXEC) != 0) return;
  watcher = std::thread(&SignalBridge::watchThreadRoutine, this);
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int number : {SIGTERM, SIGINT, SIGQUIT}) sigaction(number, &action, nullptr);
}

SignalBridge::~SignalBridge() {
  if (!watcher.joinable()) return;
  for (int number : {SIGTERM, SIGINT, SIGQUIT}) std::signal(number, SIG_DFL);
  const unsigned char stop = kStopWatching;
  [[maybe_unused]] const ssize_t ignored = write(signalPipe[1], &stop, 1);
  watcher.join();
}

void SignalBridge::watchThreadRoutine() {
  unsigned char number = 0;
  for (;;) {
    const ssize_t got = read(signalPipe[0], &number, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got != 1 || number == kStopWatching) return;
    // The request is made on the main thread, where the application object lives; without
    // one there is nobody to ask.
    if (wxAppConsole* application = wxAppConsole::GetInstance()) {
      const int signalNumber = number;
      application->CallAfter([signalNumber] { requestExit(signalNumber); });
    }
  }
}
