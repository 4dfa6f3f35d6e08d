/*
 * Builds the list of settings keys to try for a device's hook, in the order the caller should try
 * them.
 */
#include "ClientHookKeys.h"

#include "core/ConfigKey.h"
#include "core/DeviceEvent.h"

std::vector<wxString> clientHookKeys(const wxString& hookName, const DeviceEvent& device,
                                     const wxString& qualifiedHubName) {
  const wxString prefix = "/Events/" + hookName + ".";
  const wxString type = wxString::Format("%04x.%04x", static_cast<unsigned>(device.idVendor),
                                         static_cast<unsigned>(device.idProduct));
  if (qualifiedHubName.empty()) return {prefix + type};
  const wxString hub = escapeKeyComponent(qualifiedHubName);
  // Vendor 046d, product c52b at address 5 gives "046d.c52b.5.<hub>", then "046d.c52b", then the
  // hub alone.
  return {prefix + type + wxString::Format(".%u.", static_cast<unsigned>(device.address)) + hub,
          prefix + type, prefix + hub};
}
