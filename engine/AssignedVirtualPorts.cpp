/*
 * Finds a device's fixed port by plain text search in the comma-framed setting.
 */
#include "AssignedVirtualPorts.h"

#include "core/Application.h"

wxString assignedPortsForSearch(Application& application) {
  return "," + application.configReadStringValue(kAssignedVirtualPortsKey, wxString()) + ",";
}

wxString assignedPortItemEnd(const wxString& hubSerial, std::uint32_t address) {
  return wxString::Format("=%s.%u,", hubSerial, address);
}

bool hasAssignedVirtualPort(Application& application, const wxString& hubSerial,
                            std::uint32_t address) {
  // The "=" and the closing comma force a whole match: "=AB.5," is not found in ",3=AB.52,".
  return assignedPortsForSearch(application).Contains(assignedPortItemEnd(hubSerial, address));
}
