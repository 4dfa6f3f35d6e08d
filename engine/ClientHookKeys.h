#pragma once
// The settings keys under "/Events/" that hold a device's client hook commands, most
// specific first: the device on its hub, the device type, the hub.
//
// Threads: any; touches no shared state.
#include <wx/string.h>

#include <vector>

class DeviceEvent;

// `hookName` is the hook's settings name ("onClientBeforeBind"); `qualifiedHubName` the hub
// of the device's connection. The hub name is escaped, so that no hub can name a key outside
// its own hooks; the two keys that name the hub are left out when the name is empty (they
// would name no hub).
std::vector<wxString> clientHookKeys(const wxString& hookName, const DeviceEvent& device,
                                     const wxString& qualifiedHubName);
