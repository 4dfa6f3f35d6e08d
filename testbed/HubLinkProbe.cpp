// hublink: one real hub connection, for checking a hub link by hand (against the hub
// simulator or any hub).
//
//   hublink <host> <port> [--tls] [--config <directory>]
//
// Runs a Connection with a minimal application object whose settings and certificates
// live in the directory (default: a new temporary one) and prints every state snapshot and
// every model event as one line, until interrupted (Ctrl-C closes the link first).
#include <cstdio>
#include <cstring>
#include <memory>
#include <wx/app.h>

#include "core/EventBindings.h"
#include "core/EventBus.h"
#include "core/ProgramEntry.h"
#include "hub/Connection.h"
#include "hub/TCPTransport.h"
#include "testbed/ProbePrinter.h"
#include "testbed/support/StandaloneApplication.h"
#include "testbed/support/TempDir.h"

namespace {

class HubLinkProbe : public wxAppConsole {
 public:
  bool OnInit() override {
    if (argc < 3) {
      std::fprintf(stderr, "usage: hublink <host> <port> [--tls] [--config <directory>]\n");
      return false;
    }
    wxString configDirectory;
    bool secure = false;
    for (int i = 3; i < argc; ++i) {
      if (argv[i] == "--tls") secure = true;
      if (argv[i] == "--config" && i + 1 < argc) configDirectory = argv[++i];
    }
    if (configDirectory.empty()) {
      scratch = std::make_unique<TempDir>();
      configDirectory = scratch->path();
    }
    application = std::make_unique<StandaloneApplication>(configDirectory);
    printer = std::make_unique<ProbePrinter>([this] {
      connection.reset();
      ExitMainLoop();
    });
    bindings.bind(EVT_APP_EXIT_REQUEST, &HubLinkProbe::onExitRequest, this);
    TCPTransport::initOpenSSL();
    const long port = std::strtol(argv[2].utf8_str(), nullptr, 10);
    auto transport = std::make_unique<TCPTransport>(-1, application.get(), argv[1], static_cast<std::int32_t>(port), secure);
    connection = std::make_unique<Connection>(std::move(transport), application.get(), 1, application->clientDriverSlot());
    return true;
  }

 private:
  void onExitRequest(wxThreadEvent&) {
    if (connection) {
      postEventNumber<EVT_CLOSE_CONNECTION>(-1);
    } else {
      ExitMainLoop();
    }
  }

  std::unique_ptr<TempDir> scratch;
  std::unique_ptr<StandaloneApplication> application;
  std::unique_ptr<ProbePrinter> printer;
  std::unique_ptr<Connection> connection;
  EventBindings bindings;
};

wxAppConsole* createProbe() { return new HubLinkProbe; }

}  // namespace

int main(int argc, char** argv) { return runHeadlessProgram(argc, argv, createProbe); }
