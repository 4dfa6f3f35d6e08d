// hubmanager: the real connection manager with its lookup services, for checking hub
// discovery and connection handling by hand.
//
//   hubmanager <configuration directory>
//
// The directory's "rmxu.ini" holds the settings: "/Settings/ManualHubs", "/Settings/
// HiddenHubs", "/General/AutoFind" (multicast discovery on or off; run it inside a network
// namespace of your own when on), "/Settings/ClientId" (required to connect). Prints every
// found hub, state snapshot and model event as one line, until interrupted; Ctrl-C runs the
// manager's exit chain.
#include <cstdio>
#include <memory>
#include <wx/app.h>

#include "core/EventBindings.h"
#include "core/EventBus.h"
#include "core/ProgramEntry.h"
#include "discovery/ConnectionManager.h"
#include "hub/TCPTransport.h"
#include "testbed/ProbePrinter.h"
#include "testbed/support/StandaloneApplication.h"

namespace {

class HubManagerProbe : public wxAppConsole {
 public:
  bool OnInit() override {
    if (argc < 2) {
      std::fprintf(stderr, "usage: hubmanager <configuration directory>\n");
      return false;
    }
    application = std::make_unique<StandaloneApplication>(argv[1]);
    application->hiddenHubCheck = [this](const wxString& host, std::uint32_t port, bool byName) {
      return manager && manager->isHiddenHub(host, port, byName);
    };
    application->duplicateCheck = [this](const wxString& serial, std::uint16_t id) {
      return manager && manager->hasDuplicateName(serial, id);
    };
    printer = std::make_unique<ProbePrinter>();
    manager = std::make_unique<ConnectionManager>(application.get(), application->clientDriverSlot());
    // Bound after the manager, so these run first and pass the events on.
    bindings.bind(EVT_HUB_FOUND, &HubManagerProbe::onHubFound, this);
    bindings.bind(EVT_REFRESH_HUBS, &HubManagerProbe::onRefresh, this);
    bindings.bind(EVT_APP_EXIT_REQUEST, &HubManagerProbe::onExitRequest, this);
    bindings.bind(EVT_APP_EXIT_READY, &HubManagerProbe::onExitReady, this);
    return true;
  }

 private:
  void onHubFound(wxThreadEvent& event) {
    event.Skip();
    const auto found = takePayload<EVT_HUB_FOUND>(event);
    if (found && !found->passEnded) {
      std::printf("found %s (%s:%d%s)\n", static_cast<const char*>(found->hubAddress.utf8_str()),
                  static_cast<const char*>(found->transport->getHost().utf8_str()), found->transport->getPort(),
                  found->transport->isSecure() ? ", TLS" : "");
      std::fflush(stdout);
    }
  }
  // What the engine's console controller does on a refresh.
  void onRefresh(wxThreadEvent&) {
    LookupStateControlEvent control;
    control.state = 2;
    postEvent<EVT_LOOKUP_CONTROL>(control);
  }
  void onExitRequest(wxThreadEvent&) { postEvent<EVT_STOP_CONNECTIONS>(); }
  void onExitReady(wxThreadEvent&) {
    bindings.unbindAll();
    manager.reset();
    ExitMainLoop();
  }

  std::unique_ptr<StandaloneApplication> application;
  std::unique_ptr<ProbePrinter> printer;
  std::unique_ptr<ConnectionManager> manager;
  EventBindings bindings;
};

wxAppConsole* createProbe() { return new HubManagerProbe; }

}  // namespace

int main(int argc, char** argv) { return runHeadlessProgram(argc, argv, createProbe); }
