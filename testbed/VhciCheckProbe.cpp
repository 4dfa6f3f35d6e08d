// vhcicheck: the client driver's kernel check, by hand: is the virtual host controller there
// and may this user attach and detach devices through its files.
//
//   vhcicheck
//
// Runs the check as the engine does before it starts (loading the kernel module when the
// controller's files are missing) and prints every message the user would see, one line
// each ("box: <text>"), then "checkDriver: true" or "checkDriver: false". Exits 0 when the
// engine would start.
#include <wx/app.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/EventBindings.h"
#include "core/EventBus.h"
#include "core/PlatformState.h"
#include "core/ProgramEntry.h"
#include "usb/LinuxClientDriver.h"

namespace {

class VhciCheckProbe : public wxAppConsole {
 public:
  bool OnInit() override {
    bindings.bind(EVT_DISPLAY_COALESCABLE_MESSAGE_BOX, &VhciCheckProbe::onMessageBox, this);
    return true;
  }
  int OnRun() override {
    const bool available = LinuxClientDriver::checkDriver();
    ProcessPendingEvents();
    for (const wxString& text : boxes) std::printf("box: %s\n", text.utf8_str().data());
    std::printf("checkDriver: %s\n", available ? "true" : "false");
    if (!available) {
      std::printf("%s\n", LinuxClientDriver::driverNotLoadedMessage().utf8_str().data());
    }
    std::fflush(stdout);
    platformState.exitStatus = available ? 0 : 1;
    return platformState.exitStatus;
  }

 private:
  void onMessageBox(wxThreadEvent& event) {
    if (auto box = takePayload<EVT_DISPLAY_COALESCABLE_MESSAGE_BOX>(event)) {
      boxes.push_back(box->message);
    }
  }

  EventBindings bindings;
  std::vector<wxString> boxes;
};

wxAppConsole* createProbe() { return new VhciCheckProbe; }

}  // namespace

int main(int argc, char** argv) { return runHeadlessProgram(argc, argv, createProbe); }
