#include "DevicePasswordPrompts.h"

#include <wx/log.h>
#include <wx/string.h>

#include <algorithm>

#include "HubTree.h"
#include "SaveablePasswordDialog.h"
#include "TreeLabels.h"
#include "core/ConnectionEvent.h"
#include "core/ConnectionRecords.h"
#include "core/DeviceEvent.h"
#include "core/EventBus.h"
#include "core/Language.h"
#include "core/payloads/AddressConnIdStringPayload.h"

DevicePasswordPrompts::DevicePasswordPrompts(wxWindow* promptParent, const HubTree& hubTree)
    : parent(promptParent), hubs(hubTree) {}

void DevicePasswordPrompts::request(std::uint32_t address, std::uint16_t connectionId) {
  if (!linkLive(connectionId)) {
    wxLogMessage(
        "The password of device %u on connection %u was asked for after the link to its hub "
        "ended; the request is dropped",
        address, static_cast<unsigned>(connectionId));
    return;
  }
  const Device device{address, connectionId};
  if (asked == device || std::find(waiting.begin(), waiting.end(), device) != waiting.end()) {
    wxLogWarning(
        "The password of device %u on connection %u was asked for again while its prompt is "
        "open or waits its turn; the request is dropped",
        address, static_cast<unsigned>(connectionId));
    return;
  }
  waiting.push_back(device);
  // The call that opened the prompt asks for it in its turn.
  if (asked) return;
  while (!waiting.empty()) {
    const Device next = waiting.front();
    waiting.pop_front();
    ask(next);
  }
}

void DevicePasswordPrompts::linkEnded(std::uint16_t connectionId) {
  waiting.erase(
      std::remove_if(waiting.begin(), waiting.end(),
                     [&](const Device& device) { return device.connectionId == connectionId; }),
      waiting.end());
  if (!asked || asked->connectionId != connectionId || askedLinkEnded) return;
  askedLinkEnded = true;
  wxLogMessage(
      "The password prompt for device %u on connection %u is closed: the link to its "
      "hub ended",
      asked->address, static_cast<unsigned>(connectionId));
  SaveablePasswordDialog::cancelOpen(parent);
}

bool DevicePasswordPrompts::linkLive(std::uint16_t connectionId) const {
  // The engine queues a request as it handles the hub's answer, which may come just before
  // the link's end: the window has then handled the end before it takes the request. The
  // rule that ended the link's other requests there keeps this one out.
  const ConnectionEvent* hub = hubs.hubRecord(connectionId);
  return hub && ConnectionRecords::keepsRecord(hub->state);
}

void DevicePasswordPrompts::ask(const Device& device) {
  asked = device;
  askedLinkEnded = false;
  const SaveablePasswordDialog prompt(parent, titleOf(device));
  asked.reset();
  const wxString password = prompt.getPassword();
  // OK and the link's end may come in the same turn of the loop.
  if (password.empty() || askedLinkEnded) return;
  AddressConnIdStringPayload answer;
  answer.address = device.address;
  answer.connectionId = device.connectionId;
  answer.string = password;
  // Saved first, so that the password the hub accepts is the one on file.
  if (prompt.isSaveChecked()) postEvent<EVT_SAVE_DEVICE_PASSWORD>(answer);
  postEvent<EVT_DEVICE_PASSWORD>(answer);
}

wxString DevicePasswordPrompts::titleOf(const Device& device) const {
  const DeviceEvent* record = hubs.deviceRecord(device.address, device.connectionId);
  wxString title = translate("ENTER_PASSWORD") + " - ";
  title += record ? deviceName(*record) : wxString::Format("%u", device.address);
  if (const ConnectionEvent* hub = hubs.hubRecord(device.connectionId)) {
    title += " (" + hubName(*hub) + ")";
  }
  return title;
}
