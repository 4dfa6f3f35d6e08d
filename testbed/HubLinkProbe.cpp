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
#include <string>
#include <wx/app.h>

#include "core/ConnectionTexts.h"
#include "core/EventBindings.h"
#include "core/EventBus.h"
#include "core/ProgramEntry.h"
#include "hub/Connection.h"
#include "hub/TCPTransport.h"
#include "tests/support/FakeApplication.h"
#include "tests/support/TempDir.h"

namespace {

std::string hex(const std::array<std::uint8_t, 16>& bytes) {
  std::string text;
  char pair[3];
  for (std::uint8_t byte : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", byte);
    text += pair;
  }
  return text;
}

void print(const wxString& line) {
  std::printf("%s\n", static_cast<const char*>(line.utf8_str()));
  std::fflush(stdout);
}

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
    application = std::make_unique<FakeApplication>(configDirectory);
    bindings.bind(EVT_CONNECTION_STATE, &HubLinkProbe::onConnectionState, this);
    bindings.bind(EVT_DEVICE_INFO, &HubLinkProbe::onDevice, this);
    bindings.bind(EVT_GROUP_INFO, &HubLinkProbe::onGroup, this);
    bindings.bind(EVT_DISPLAY_SINGLE_MESSAGE_BOX, &HubLinkProbe::onMessage, this);
    bindings.bind(EVT_DISPLAY_COALESCABLE_MESSAGE_BOX, &HubLinkProbe::onMessage, this);
    bindings.bind(EVT_APP_EXIT_REQUEST, &HubLinkProbe::onExitRequest, this);
    TCPTransport::initOpenSSL();
    const long port = std::strtol(argv[2].utf8_str(), nullptr, 10);
    auto transport = std::make_unique<TCPTransport>(-1, application.get(), argv[1], static_cast<std::int32_t>(port), secure);
    connection = std::make_unique<Connection>(std::move(transport), application.get(), argv[1] + ":" + argv[2], 1,
                                              application->clientDriverSlot());
    return true;
  }

 private:
  void onConnectionState(wxThreadEvent& event) {
    const auto snapshot = takePayload<EVT_CONNECTION_STATE>(event);
    if (!snapshot) return;
    print(wxString::Format("state %d %s: hub \"%s\" serial \"%s\" version %u.%u.%u peer %s uuid %s", snapshot->state,
                           connectionStateText(snapshot->state, snapshot->secure, snapshot->error, snapshot->serverError,
                                               snapshot->clientError),
                           snapshot->serverName, snapshot->serverSerial, snapshot->serverMajor, snapshot->serverMinor,
                           snapshot->serverRevision, snapshot->peer, hex(snapshot->uuid)));
    if (snapshot->state == CONN_STATE_CLOSED) {
      connection.reset();
      ExitMainLoop();
    }
  }
  void onDevice(wxThreadEvent& event) {
    if (const auto device = takePayload<EVT_DEVICE_INFO>(event)) {
      print(wxString::Format("device %u group %u state %u %04x:%04x \"%s\" \"%s\" serial \"%s\" speed %d", device->address,
                             device->group, device->state, device->idVendor, device->idProduct, device->vendor,
                             device->product, device->deviceSerial, device->speed));
    }
  }
  void onGroup(wxThreadEvent& event) {
    if (const auto group = takePayload<EVT_GROUP_INFO>(event)) {
      print(wxString::Format("group %u state %u ports %#x \"%s\"", group->group, group->state, group->portmask,
                             group->nickname));
    }
  }
  void onMessage(wxThreadEvent& event) {
    const auto box = event.GetId() == EVT_DISPLAY_SINGLE_MESSAGE_BOX ? takePayload<EVT_DISPLAY_SINGLE_MESSAGE_BOX>(event)
                                                                     : takePayload<EVT_DISPLAY_COALESCABLE_MESSAGE_BOX>(event);
    if (box) print("message: " + box->message);
  }
  void onExitRequest(wxThreadEvent&) {
    if (connection) {
      postEventNumber<EVT_CLOSE_CONNECTION>(-1);
    } else {
      ExitMainLoop();
    }
  }

  std::unique_ptr<TempDir> scratch;
  std::unique_ptr<FakeApplication> application;
  std::unique_ptr<Connection> connection;
  EventBindings bindings;
};

wxAppConsole* createProbe() { return new HubLinkProbe; }

}  // namespace

int main(int argc, char** argv) {
  ProgramVariant variant;
  variant.headless = true;
  variant.createApplication = createProbe;
  return runProgram(argc, argv, variant);
}
