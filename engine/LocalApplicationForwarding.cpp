// The handlers whose work a collaborator of the engine does: each takes its payload off the
// event and hands it on, on the main thread.
#include "LocalApplication.h"
#include "core/EventBus.h"

void LocalApplication::handleSaveDevicePassword(wxThreadEvent& event) {
  if (const auto request = takePayload<EVT_SAVE_DEVICE_PASSWORD>(event)) {
    passwords.saveOrForget(*request);
  }
}
