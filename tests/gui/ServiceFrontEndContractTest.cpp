// The Application contract through the desktop front end of a running service: every
// operation of ServiceGUIApplication becomes one request on the command socket, answered by
// the real headless daemon, started for each case on that case's settings file.
//
// The daemon runs as a program of its own: the front end's requests block the thread that
// sends them, and an in-process engine answers only from that same main thread. The test
// process is the daemon's subreaper, so the daemon, once its starter has ended, is a child
// of the test and is waited for. The daemon's controller stand-in is mounted by the test in
// the private namespaces of in_private_sysfs.sh; elsewhere the test is skipped.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/app.h>

#include <memory>
#include <string>
#include <vector>

#include "gui/ServiceGUIApplication.h"
#include "gui/ServiceRequest.h"
#include "testbed/support/TempDir.h"
#include "tests/support/ApplicationContract.h"
#include "tests/support/ChildProcesses.h"
#include "tests/support/ControllerStandIn.h"
#include "tests/support/ScopedEnv.h"

namespace {

class FrontEndSubject : public ContractSubject {
 public:
  explicit FrontEndSubject(const wxString& directory) {
    const std::string config = std::string((directory + "/rmxu.ini").utf8_str());
    const std::string log = std::string(logDirectory.file("engine.log").utf8_str());
    EXPECT_EQ(e2e::runProgram({RMXU_HEADLESS_PROGRAM, "-e", "-c", config, "-l", log}).status, 0)
        << TempDir::read(logDirectory.file("engine.log"));
    // A starter's helper that has ended may have been handed over to this process too.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    const std::vector<pid_t> started = e2e::children();
    EXPECT_EQ(started.size(), 1u);
    if (started.size() == 1) daemon = started.front();
  }
  FrontEndSubject(const FrontEndSubject&) = delete;
  FrontEndSubject& operator=(const FrontEndSubject&) = delete;

  ~FrontEndSubject() override {
    frontEnd.reset();
    wxApp::SetInstance(testApplication);
    if (daemon == 0) return;
    EXPECT_EQ(askService("STOP"), wxString("OK"));
    EXPECT_EQ(e2e::reap(daemon), 0) << "the daemon did not end well on STOP";
  }

  Application& application() override { return *frontEnd; }
  // The front end has no driver of its own to be given.
  bool installDriver(ClientDriver*) override { return false; }
  ContractDifferences differences() const override {
    ContractDifferences socket;
    // The answer to a read is only a text: an absent key answers as its default does.
    socket.stringReadCannotTellAbsentKey = true;
    // The service answers a long read with a number, the default for a non-number.
    socket.longReadOfNonNumberSucceedsWithDefault = true;
    // The text is a field of the request, and fields are trimmed.
    socket.certificateTextLosesFinalLineFeed = true;
    socket.certificateTextKeepsOnlyItsBlocks = true;
    return socket;
  }

 private:
  TempDir logDirectory;
  const ScopedEnv home{"HOME", logDirectory.path().utf8_str()};
  pid_t daemon = 0;
  // The front end becomes the process's application object while it lives; the test's own
  // comes back after it.
  wxAppConsole* const testApplication = wxApp::GetInstance();
  std::unique_ptr<ServiceGUIApplication> frontEnd = std::make_unique<ServiceGUIApplication>();
};

std::unique_ptr<ContractSubject> makeFrontEnd(const wxString& directory) {
  return std::make_unique<FrontEndSubject>(directory);
}

const testing::Environment* const standIn =
    testing::AddGlobalTestEnvironment(new ControllerStandIn);

}  // namespace

INSTANTIATE_TEST_SUITE_P(ServiceFrontEnd, ApplicationContract,
                         testing::Values(ContractFactory(makeFrontEnd)));
