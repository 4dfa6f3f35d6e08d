#include "ServiceDaemon.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "CollectedMessages.h"
#include "StartupDispatcher.h"
#include "core/PlatformState.h"
#include "core/SignalBridge.h"
#include "core/TextHelpers.h"
#include "engine/ProductInfo.h"
#include "engine/ResponseOutputter.h"
#include "usb/LinuxClientDriver.h"

namespace {

// A daemon step's failure text, "%m" style: the step's words and the current error's text.
wxString stepFailure(const char* step) {
  return wxString::Format("%s, %s", step, std::strerror(errno));
}

// Points the standard descriptors at /dev/null, so that nothing the daemon prints later can
// reach a file or socket that reuses those numbers.
bool silence(std::initializer_list<int> standardDescriptors) {
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) return false;
  bool moved = true;
  for (int standard : standardDescriptors) moved = ::dup2(null, standard) == standard && moved;
  ::close(null);
  return moved;
}

// Standard error in memory while the engine starts: what it says there for the person (a
// settings file it could not read) goes to the starter with the report.
bool keepStandardErrorInMemory() {
  const int memory = ::memfd_create("rmxu-start-notices", MFD_CLOEXEC);
  if (memory < 0) return false;
  const bool moved = ::dup2(memory, STDERR_FILENO) == STDERR_FILENO;
  ::close(memory);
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
  if (!silence({STDIN_FILENO, STDOUT_FILENO}) || !keepStandardErrorInMemory()) {
    reportFailure(stepFailure("Failed to point the daemon's standard descriptors at /dev/null"));
    return false;
  }
  standardErrorInMemory = true;
  collector = new CollectedMessages;
  // The program's own output is kept, and given back when the report is sent.
  previousOutput = wxMessageOutput::Set(collector);
  return true;
}

// A stuck module loader is ended in time for the daemon to say why the engine cannot run.
static_assert(LinuxClientDriver::kModuleLoadLimit + std::chrono::seconds(20) <=
              ServiceDaemon::kReportLimit);

void ServiceDaemon::finishAsStarter(pid_t child) {
  const StartupReport::Received received =
      report.await(std::chrono::duration_cast<std::chrono::milliseconds>(kReportLimit));
  switch (received.kind) {
    case StartupReport::Kind::Ready:
      if (!received.text.empty()) printFailure(received.text);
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
    report.send(StartupReport::Kind::Ready, takeStandardError());
    return;
  }
  wxString printed = collector ? collector->text() : wxString();
  if (printed.empty()) printed = wxString::Format("%s cannot be started", kProductName);
  reportFailure(printed);
}

void ServiceDaemon::reportAlreadyRunning() {
  stopCollecting();
  takeStandardError();
  report.send(StartupReport::Kind::AlreadyRunning);
}

void ServiceDaemon::reportFailure(const wxString& reason) {
  stopCollecting();
  // The reason first: a report has room for a bounded text only.
  const wxString notices = takeStandardError();
  report.send(StartupReport::Kind::Failed, notices.empty() ? reason : reason + "\n" + notices);
}

void ServiceDaemon::stopCollecting() {
  if (!collector) return;
  delete wxMessageOutput::Set(previousOutput);
  collector = nullptr;
  previousOutput = nullptr;
}

wxString ServiceDaemon::takeStandardError() {
  if (!standardErrorInMemory) return wxString();
  standardErrorInMemory = false;
  std::fflush(stderr);
  std::string bytes(StartupReport::kLongestText, '\0');
  const ssize_t got = ::pread(STDERR_FILENO, bytes.data(), bytes.size(), 0);
  bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  silence({STDERR_FILENO});
  return textFromCutBytes(bytes);
}
