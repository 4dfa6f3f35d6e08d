#include "DevicePasswords.h"

#include <wx/log.h>

#include <algorithm>

#include "HubNames.h"
#include "SavedDevicePasswords.h"
#include "core/ConnectionRecords.h"

namespace {
bool sameDevice(const AddressConnIdStringPayload& entry, std::uint32_t address,
                std::uint16_t connectionId) {
  return entry.address == address && entry.connectionId == connectionId;
}
}  // namespace

DevicePasswords::DevicePasswords(const Application& engine, const ConnectionRecords& hubModel)
    : application(engine), records(hubModel) {}

DevicePasswords::~DevicePasswords() = default;

void DevicePasswords::open(SettingsStore& settings, const wxString& configDirectory) {
  store = std::make_unique<SavedDevicePasswords>(settings, configDirectory);
}

wxString DevicePasswords::hubName(std::uint16_t connectionId) const {
  return getQualifiedHubName(records, application, connectionId);
}

wxString DevicePasswords::saved(std::uint32_t address, std::uint16_t connectionId) const {
  if (!store) return wxString();
  return store->find(hubName(connectionId), address);
}

void DevicePasswords::saveKept(std::uint32_t address, std::uint16_t connectionId) {
  const auto entry =
      std::find_if(kept.begin(), kept.end(), [&](const AddressConnIdStringPayload& queued) {
        return sameDevice(queued, address, connectionId);
      });
  if (entry == kept.end()) return;
  // A save refused (a full disk, a key that cannot be made) keeps the password waiting, as a
  // refused forgetting keeps the saved one: the next successful bind tries again.
  if (store && !store->store(hubName(connectionId), address, entry->string)) {
    wxLogMessage("The password for device %u on connection %u waits for the device's next bind",
                 address, static_cast<unsigned>(connectionId));
    return;
  }
  kept.erase(entry);
}

void DevicePasswords::keep(const AddressConnIdStringPayload& password) {
  // Without a connection there is no hub name to save it under, and nothing would purge it.
  if (!records.contains(password.connectionId)) {
    wxLogMessage("The password for device %u is not kept: connection %u is gone", password.address,
                 static_cast<unsigned>(password.connectionId));
    return;
  }
  for (AddressConnIdStringPayload& queued : kept) {
    if (!sameDevice(queued, password.address, password.connectionId)) continue;
    queued.string = password.string;
    return;
  }
  kept.push_back(password);
}

// A forgetting the settings refused leaves the password waiting for its bind as well: the
// request changes nothing.
void DevicePasswords::forget(const AddressConnIdStringPayload& device) {
  if (store && !store->remove(hubName(device.connectionId), device.address)) return;
  const auto entry =
      std::find_if(kept.begin(), kept.end(), [&](const AddressConnIdStringPayload& queued) {
        return sameDevice(queued, device.address, device.connectionId);
      });
  if (entry != kept.end()) kept.erase(entry);
}

void DevicePasswords::forgetAll() {
  if (store && !store->clear()) return;
  kept.clear();
}

void DevicePasswords::saveOrForget(const AddressConnIdStringPayload& request) {
  if (!request.string.empty()) {
    keep(request);
  } else if (request.address != 0 || request.connectionId != 0) {
    forget(request);
  } else {
    forgetAll();
  }
}

wxString DevicePasswords::passwordToSend(std::uint32_t address, std::uint16_t connectionId) {
  // A saved password goes out once per use; refused, the device counts as having none.
  if (sent.erase({address, connectionId}) != 0) return wxString();
  return saved(address, connectionId);
}

void DevicePasswords::noteSent(std::uint32_t address, std::uint16_t connectionId) {
  sent.insert({address, connectionId});
}

void DevicePasswords::forgetSent(std::uint32_t address, std::uint16_t connectionId) {
  sent.erase({address, connectionId});
}

void DevicePasswords::purgeConnection(std::uint16_t connectionId) {
  kept.erase(std::remove_if(kept.begin(), kept.end(),
                            [&](const AddressConnIdStringPayload& entry) {
                              return entry.connectionId == connectionId;
                            }),
             kept.end());
  for (auto device = sent.begin(); device != sent.end();) {
    device = device->second == connectionId ? sent.erase(device) : std::next(device);
  }
}
