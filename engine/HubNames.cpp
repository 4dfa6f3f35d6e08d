#include "HubNames.h"

#include "core/Application.h"
#include "core/ConfigKey.h"
#include "core/ConnectionRecords.h"

wxString qualifyHubName(bool byName, bool byInterface, const wxString& serverName,
                        const wxString& hubSerial, const wxString& interfaceName) {
  wxString name = byName ? serverName : hubSerial;
  if (byInterface && !interfaceName.empty()) name += "|" + interfaceName;
  return name;
}

namespace {

// A copy of the snapshot's naming fields, taken under the records lock.
struct HubNaming {
  wxString serverName;
  wxString serverSerial;
  wxString interfaceName;
};

std::optional<HubNaming> namingOf(const ConnectionRecords& records, std::uint16_t connectionId) {
  std::optional<HubNaming> naming;
  records.forEach([&](std::uint16_t id, const ConnectionState& record) {
    if (id != connectionId || !record.connection) return;
    const ConnectionEvent& snapshot = *record.connection;
    naming = HubNaming{snapshot.serverName, snapshot.serverSerial, snapshot.interfaceName};
  });
  return naming;
}

}  // namespace

wxString getQualifiedHubName(const ConnectionRecords& records, const Application& application,
                             std::uint16_t connectionId) {
  const std::optional<HubNaming> naming = namingOf(records, connectionId);
  if (!naming) return wxString();
  return qualifyHubName(application.qualifyByName, application.qualifyByInterface,
                        naming->serverName, naming->serverSerial, naming->interfaceName);
}

wxString getHubNameByConnectionId(const ConnectionRecords& records, std::uint16_t connectionId) {
  const std::optional<HubNaming> naming = namingOf(records, connectionId);
  return naming ? naming->serverSerial : wxString();
}

std::optional<std::uint16_t> getConnectionIdByHubName(const ConnectionRecords& records,
                                                      const Application& application,
                                                      const wxString& qualifiedName) {
  std::optional<std::uint16_t> found;
  if (qualifiedName.empty()) return found;
  records.forEach([&](std::uint16_t id, const ConnectionState& record) {
    if (found || !record.connection) return;
    const ConnectionEvent& snapshot = *record.connection;
    if (qualifyHubName(application.qualifyByName, application.qualifyByInterface,
                       snapshot.serverName, snapshot.serverSerial,
                       snapshot.interfaceName) == qualifiedName) {
      found = id;
    }
  });
  return found;
}

wxString autoShareKey(const wxString& qualifiedHubName) {
  return "/AutoShare/" + escapeKeyComponent(qualifiedHubName);
}

wxString autoConnectKey(const wxString& qualifiedHubName, unsigned group) {
  return wxString::Format("/AutoConnect/%s.%u", escapeKeyComponent(qualifiedHubName), group);
}
