// Device passwords the user asked to keep: queued until the device's next successful bind,
// then saved per hub and address, and sent by the engine when the hub asks again.
#include <wx/log.h>

#include <algorithm>

#include "LocalApplication.h"
#include "core/EventBus.h"
#include "engine/SavedDevicePasswords.h"

namespace {
bool sameDevice(const AddressConnIdStringPayload& entry, std::uint32_t address,
                std::uint16_t connectionId) {
  return entry.address == address && entry.connectionId == connectionId;
}
}  // namespace

wxString LocalApplication::getPresavedPassword(std::uint32_t address, std::uint16_t connectionId) {
  if (!savedPasswords) return wxString();
  return savedPasswords->find(getQualifiedHubName(connectionId), address);
}

void LocalApplication::savePendingPassword(std::uint32_t address, std::uint16_t connectionId) {
  const auto entry = std::find_if(
      passwordsToSave.begin(), passwordsToSave.end(),
      [&](const AddressConnIdStringPayload& queued) { return sameDevice(queued, address, connectionId); });
  if (entry == passwordsToSave.end()) return;
  if (savedPasswords) savedPasswords->store(getQualifiedHubName(connectionId), address, entry->string);
  passwordsToSave.erase(entry);
}

void LocalApplication::queuePasswordToSave(const AddressConnIdStringPayload& password) {
  // Without a connection there is no hub name to save it under, and nothing would purge it.
  if (!records.contains(password.connectionId)) {
    wxLogMessage("The password for device %u is not kept: connection %u is gone", password.address,
                 static_cast<unsigned>(password.connectionId));
    return;
  }
  for (AddressConnIdStringPayload& queued : passwordsToSave) {
    if (!sameDevice(queued, password.address, password.connectionId)) continue;
    queued.string = password.string;
    return;
  }
  passwordsToSave.push_back(password);
}

void LocalApplication::removePresavedPassword(const AddressConnIdStringPayload& device) {
  const auto entry = std::find_if(passwordsToSave.begin(), passwordsToSave.end(),
                                  [&](const AddressConnIdStringPayload& queued) {
                                    return sameDevice(queued, device.address, device.connectionId);
                                  });
  if (entry != passwordsToSave.end()) passwordsToSave.erase(entry);
  if (savedPasswords) savedPasswords->remove(getQualifiedHubName(device.connectionId), device.address);
}

void LocalApplication::clearPresavedPasswords() {
  if (savedPasswords) savedPasswords->clear();
  passwordsToSave.clear();
}

void LocalApplication::handleSaveDevicePassword(wxThreadEvent& event) {
  const auto request = takePayload<EVT_SAVE_DEVICE_PASSWORD>(event);
  if (!request) return;
  if (!request->string.empty()) {
    queuePasswordToSave(*request);
  } else if (request->address != 0 || request->connectionId != 0) {
    removePresavedPassword(*request);
  } else {
    clearPresavedPasswords();
  }
}
