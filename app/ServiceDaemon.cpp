#include "ServiceDaemon.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "CollectedMessages.h"
#include "StartupDispatcher.h"
#include "core/PlatformState.h"
#include "core/SignalBridge.h"
#include "engine/ProductInfo.h"
#include "engine/ResponseOutputter.h"

namespace {

// A daemon step's failure text, "%m" style: the step's words and the current error's text.
wxString stepFailure(const char* step) {
  return wxString::Format("%s, %s", step, std::strerror(errno));
}

// Points standard input, output and error at /dev/null, so that nothing the daemon prints
// later can reach a file or socket that reuses those numbers.
bool silenceStandardDescriptors() {
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) return false;
  bool moved = true;
  for (int standard : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    moved = ::dup2(null, standard) == standard && moved;
  }
  ::close(null);
  return moved;
}

}  // namespace

ServiceDaemon::ServiceDaemon(const wxString& program, const wxString& redirect)
    : programPath(program), redirectPath(redirect) {}

ServiceDaemon::~ServiceDaemon() { stopCollecting(); }

bool ServiceDaemon::detach() {
  wxString error;
  if (!report.open(error)) {
    printFailure(error);
    platformState.exitStatus = 1;
    return false;
  }
  SignalBridge* signals = SignalBridge::current();
  if (signals) signals->stopWatching();
  // Whatever stdio holds would otherwise be written twice, once by each process.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) {
    printFailure(stepFailure("Failed to create daemon (pid)"));
    platformState.exitStatus = 1;
    return false;
  }
  if (child > 0) {
    finishAsStarter(child);
    return false;
  }
  if (signals) signals->startWatching();
  report.dropReadEnd();
  return detachChild();
}

bool ServiceDaemon::detachChild() {
  ::umask(022);
  if (::setsid() < 0) {
    reportFailure(stepFailure("Failed to continue daemon execute"));
    return false;
  }
  if (::chdir("/") != 0) {
    reportFailure(stepFailure("Failed to set working path in daemon"));
    return false;
  }
  if (!silenceStandardDescriptors()) {
    reportFailure(stepFailure("Failed to point the daemon's standard descriptors at /dev/null"));
    return false;
  }
  collector = new CollectedMessages;
  // The program's own output is kept, and given back when the report is sent.
  previousOutput = wxMessageOutput::Set(collector);
  return true;
}

void ServiceDaemon::finishAsStarter(pid_t child) {
  const StartupReport::Received received =
      report.await(std::chrono::duration_cast<std::chrono::milliseconds>(kReportLimit));
  switch (received.kind) {
    case StartupReport::Kind::Ready:
      platformState.exitStatus = 0;
      return;
    case StartupReport::Kind::AlreadyRunning:
      ResponseOutputter{redirectPath}(StartupDispatcher::runningHeadlessText(programPath));
      platformState.exitStatus = 0;
      return;
    case StartupReport::Kind::Failed:
      printFailure(received.text);
      break;
    case StartupReport::Kind::NoReport:
      printFailure(wxString::Format("%s cannot be started: the service ended before it was ready",
                                    kProductName));
      break;
    case StartupReport::Kind::TimedOut:
      ::kill(child, SIGKILL);
      printFailure(
          wxString::Format("%s cannot be started: the service did not report within %lld seconds",
                           kProductName, static_cast<long long>(kReportLimit.count())));
      break;
  }
  platformState.exitStatus = 1;
}

void ServiceDaemon::printFailure(const wxString& text) const {
  ResponseOutputter{redirectPath}.failure(text);
}

void ServiceDaemon::reportStarted(bool started) {
  if (started) {
    stopCollecting();
    report.send(StartupReport::Kind::Ready);
    return;
  }
  wxString printed = collector ? collector->text() : wxString();
  if (printed.empty()) printed = wxString::Format("%s cannot be started", kProductName);
  reportFailure(printed);
}

void ServiceDaemon::reportAlreadyRunning() {
  stopCollecting();
  report.send(StartupReport::Kind::AlreadyRunning);
}

void ServiceDaemon::reportFailure(const wxString& reason) {
  stopCollecting();
  report.send(StartupReport::Kind::Failed, reason);
}

void ServiceDaemon::stopCollecting() {
  if (!collector) return;
  delete wxMessageOutput::Set(previousOutput);
  collector = nullptr;
  previousOutput = nullptr;
}
