#pragma once
// The fixed virtual ports: "/General/AssignedVirtualPorts" holds "<port>=<hub serial>.<address>"
// items joined by commas. Each call reads the setting afresh.
#include <wx/string.h>

#include <cstdint>

class Application;

inline constexpr const char* kAssignedVirtualPortsKey = "/General/AssignedVirtualPorts";

// The list with one comma before and one after it, so that every item, the first and the
// last too, reads ",<port>=<hub serial>.<address>,".
wxString assignedPortsForSearch(Application& application);
// What ends one device's item in that text: "=<hub serial>.<address>,".
wxString assignedPortItemEnd(const wxString& hubSerial, std::uint32_t address);
bool hasAssignedVirtualPort(Application& application, const wxString& hubSerial,
                            std::uint32_t address);
