#include "GiveUpSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGQUIT};
// Set before the handler is installed and closed only after it is gone.
int signalPipe[2] = {-1, -1};
volatile std::sig_atomic_t firstSignal = 0;

void onSignal(int number) {
  const int savedErrno = errno;
  if (firstSignal == 0) firstSignal = number;
  const char byte = 1;
  // Non-blocking: a pipe already full has been made readable by an earlier signal.
  [[maybe_unused]] const ssize_t ignored = write(signalPipe[1], &byte, 1);
  errno = savedErrno;
}

}  // namespace

GiveUpSignals::GiveUpSignals() {
  firstSignal = 0;
  if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    signalPipe[0] = signalPipe[1] = -1;
    return;
  }
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a blocking call of the thread that takes the signal returns, and the
  // client's waits poll the pipe anyway.
  action.sa_flags = 0;
  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &action, &earlier[i]);
  installed = true;
}

GiveUpSignals::~GiveUpSignals() {
  if (!installed) return;
  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &earlier[i], nullptr);
  for (int& end : signalPipe) {
    close(end);
    end = -1;
  }
}

int GiveUpSignals::descriptor() const { return signalPipe[0]; }

int GiveUpSignals::received() const { return firstSignal; }
